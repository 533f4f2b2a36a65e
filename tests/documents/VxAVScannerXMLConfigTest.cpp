/*
 * Checks the scan configuration reader. setConfiguration parses XML text and fills the maximum
 * scan count, the collect-hash flag and the scan and clean type code sets. UnwrapScanSources later
 * walks the stored source items, handing each object to a callback that may stop the walk. The
 * tests cover lenient number parsing with clamping, the type keyword table, which failures keep
 * earlier settings, refusal of malformed or oversized XML with no state change, tolerated XML
 * forms, very deep nesting, source item errors, a live process walk and a path walk over a
 * temporary tree. Until a setConfiguration call succeeds, UnwrapScanSources returns
 * ERROR_INVALID_DATA.
 */
#include "documents/VxAVScannerXMLConfig.h"

#include <gtest/gtest.h>
#include <fstream>
#include <filesystem>
#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "foundation/VxErrorCodes.h"
#include "foundation/VxAVScanObject.h"

namespace {

using Codes = std::set<std::uint32_t>;

// Every configuration needs maxscancount, so the body is wrapped after it inside the scanconfig
// root. The default count is 100.
std::wstring withMaxScanCount(const std::wstring& body, const std::wstring& count = L"100") {
  return L"<scanconfig><maxscancount value=\"" + count + L"\"/>" + body + L"</scanconfig>";
}

// Records each offered object's type and path, and asks the reader to stop once stopAfter_ paths
// have been seen.
class RecordingSourceCallback : public IVxAVScannerXMLConfig_Callback {
 public:
  // SIZE_MAX means the walk is never stopped by the callback.
  explicit RecordingSourceCallback(std::size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
  bool OnScanSource(std::shared_ptr<CVxAVScanObject> object) override {
    types.push_back(object->getObjectType());
    paths.push_back(object->getPath());
    // Returning true requests a stop. The reader then ends the walk with ERROR_CONTINUE, as
    // ProcessesSourceOffersFileObjectsAndStopsOnRequest shows.
    return paths.size() >= stopAfter_;
  }
  std::vector<std::uint32_t> types;
  std::vector<std::wstring> paths;

 private:
  std::size_t stopAfter_;
};

// A raw value attribute and the count the reader must report for it.
struct MaxScanCountCase {
  const wchar_t* value;
  std::uint32_t expected;
};

class MaxScanCountTest : public ::testing::TestWithParam<MaxScanCountCase> {};

// The value is read like atoi: leading spaces and a sign are accepted and digits stop at the first
// other character, so "  +42xyz" gives 42. The result is then clamped to at least 1 and at most
// 16777216.
TEST_P(MaxScanCountTest, ReadsLikeAtoiThenClampsToOneAndLimit) {
  auto reader = CVxAVScannerXMLConfig::create();
  ASSERT_TRUE(reader->setConfiguration(withMaxScanCount(L"", GetParam().value)));
  EXPECT_EQ(reader->getMaxScanCount().value, GetParam().expected);
}

// 0, "-0", a blank and non-numeric text all give 1. 16777217 clamps to 16777216. "-1" and both
// 20-digit values also land on the upper limit, not on 1.
INSTANTIATE_TEST_SUITE_P(Values, MaxScanCountTest,
                         ::testing::Values(MaxScanCountCase{L"0", 1}, MaxScanCountCase{L"abc", 1},
                                           MaxScanCountCase{L"1", 1}, MaxScanCountCase{L"65536", 65536},
                                           MaxScanCountCase{L"16777216", 16777216},
                                           MaxScanCountCase{L"16777217", 16777216}, MaxScanCountCase{L"-1", 16777216},
                                           MaxScanCountCase{L"  +42xyz", 42}, MaxScanCountCase{L"-0", 1},
                                           MaxScanCountCase{L"99999999999999999999", 16777216},
                                           MaxScanCountCase{L"-99999999999999999999", 16777216},
                                           MaxScanCountCase{L" ", 1}));

struct CollectHashCase {
  const wchar_t* element;
  bool expected;
};

class CollectHashTest : public ::testing::TestWithParam<CollectHashCase> {};

// Any non-zero leading number turns hashing on, including " -7". A missing element, a missing
// value or a word leaves it off.
TEST_P(CollectHashTest, NonZeroNumberAsksForHashes) {
  auto reader = CVxAVScannerXMLConfig::create();
  ASSERT_TRUE(reader->setConfiguration(withMaxScanCount(GetParam().element)));
  EXPECT_EQ(reader->getCollectHash().value, GetParam().expected);
}

// " -7" shows that a negative number counts as non-zero.
INSTANTIATE_TEST_SUITE_P(Values, CollectHashTest,
                         ::testing::Values(CollectHashCase{L"", false},
                                           CollectHashCase{L"<collecthash value=\"0\"/>", false},
                                           CollectHashCase{L"<collecthash value=\"1\"/>", true},
                                           CollectHashCase{L"<collecthash value=\"word\"/>", false},
                                           CollectHashCase{L"<collecthash/>", false},
                                           CollectHashCase{L"<collecthash value=\" -7\"/>", true}));

// A comma list of type keywords, the error setConfiguration must return, and the codes the
// matching set must then hold.
struct DetectionCase {
  const wchar_t* items;
  std::uint32_t error;
  Codes codes;
};

class DetectionTypesTest : public ::testing::TestWithParam<DetectionCase> {};

// "a,b" gives <item type="a"/><item type="b"/>; "#missing" an item without type.
std::wstring items(const std::wstring& list, const std::wstring& element) {
  // Empty segments are kept, so "test,,virus" yields an item whose type is the empty string.
  std::wstring out = L"<" + element + L">";
  if (!list.empty()) {
    std::size_t begin = 0;
    for (;;) {
      // On the last segment find returns npos. substr then takes the rest, and the loop breaks
      // below.
      const std::size_t comma = list.find(L',', begin);
      const std::wstring keyword = list.substr(begin, comma - begin);
      out += keyword == L"#missing" ? std::wstring(L"<item/>") : L"<item type=\"" + keyword + L"\"/>";
      if (comma == std::wstring::npos) break;
      begin = comma + 1;
    }
  }
  return out + L"</" + element + L">";
}

// Each list is tried once as scantype and once as cleantype. The other set must stay empty, so
// neither element fills the wrong set.
TEST_P(DetectionTypesTest, ScanAndCleanTypesFollowTheTable) {
  for (const std::wstring element : {L"scantype", L"cleantype"}) {
    SCOPED_TRACE(element);
    auto reader = CVxAVScannerXMLConfig::create();
    const VxNAResult<> result = reader->setConfiguration(withMaxScanCount(items(GetParam().items, element)));
    EXPECT_EQ(result.error, GetParam().error);
    // The sets start as {99}. Matching the expected codes exactly shows the getters replace the
    // caller's contents.
    Codes scan{99}, clean{99};
    reader->getScanTypes(scan);
    reader->getCleanTypes(clean);
    EXPECT_EQ(element == L"scantype" ? scan : clean, GetParam().codes);
    EXPECT_EQ(element == L"scantype" ? clean : scan, Codes{});
  }
}

// Keywords must match exactly in lower case, with no trimming. "pup" maps to four codes. The first
// unknown or empty keyword fails with VX_E_TYPE_NOT_RECOGNIZED, but codes read before it stay, as
// "virus,worm,trojan" leaving {0} shows.
INSTANTIATE_TEST_SUITE_P(
    Keywords, DetectionTypesTest,
    ::testing::Values(DetectionCase{L"", 0, {}}, DetectionCase{L"virus", 0, {0}}, DetectionCase{L"trojan", 0, {1}},
                      DetectionCase{L"pup", 0, {5, 10, 12, 13}}, DetectionCase{L"test", 0, {6}},
                      DetectionCase{L"virus,trojan,pup,test", 0, {0, 1, 5, 6, 10, 12, 13}},
                      DetectionCase{L"VIRUS", VX_E_TYPE_NOT_RECOGNIZED, {}},
                      DetectionCase{L"Pup", VX_E_TYPE_NOT_RECOGNIZED, {}},
                      DetectionCase{L"virus,worm,trojan", VX_E_TYPE_NOT_RECOGNIZED, {0}},
                      DetectionCase{L"test,,virus", VX_E_TYPE_NOT_RECOGNIZED, {6}},
                      DetectionCase{L"#missing", VX_E_TYPE_NOT_RECOGNIZED, {}},
                      DetectionCase{L" virus", VX_E_TYPE_NOT_RECOGNIZED, {}}));

// A reader that was never configured reports 2000 and no hashing.
TEST(VxAVScannerXMLConfigTest, FreshReaderHoldsDefaults) {
  auto reader = CVxAVScannerXMLConfig::create();
  EXPECT_EQ(reader->getMaxScanCount().value, 2000u);
  EXPECT_FALSE(reader->getCollectHash().value);
  // The preset {1} must come back empty, so getScanTypes clears before filling.
  Codes codes{1};
  EXPECT_TRUE(reader->getScanTypes(codes));
  EXPECT_TRUE(codes.empty());
}

// The root must be exactly scanconfig, not nested inside another element. Names are
// case-sensitive, and an empty value counts as missing, unlike a blank " ", which MaxScanCountTest
// reads as 1.
TEST(VxAVScannerXMLConfigTest, MissingMaximumScanCountIsInvalidData) {
  for (const std::wstring text :
       {L"<config><maxscancount value=\"5\"/></config>", L"<scanconfig/>",
        L"<scanconfig><maxscancount/></scanconfig>", L"<scanconfig><maxscancount value=\"\"/></scanconfig>",
        L"<scanconfig><MaxScanCount value=\"5\"/></scanconfig>",
        L"<scanconfig><maxscancount Value=\"5\"/></scanconfig>", L"<x><scanconfig><maxscancount value=\"5\"/></scanconfig></x>"}) {
    SCOPED_TRACE(text);
    auto reader = CVxAVScannerXMLConfig::create();
    // Parseable XML without a usable count is ERROR_INVALID_DATA, not ERROR_INVALID_PARAMETER.
    EXPECT_EQ(reader->setConfiguration(text).error, ERROR_INVALID_DATA);
    EXPECT_EQ(reader->getMaxScanCount().value, 2000u);
    // Nothing was stored, so a source walk has no configuration to use.
    EXPECT_EQ(reader->UnwrapScanSources(std::make_shared<RecordingSourceCallback>()).error, ERROR_INVALID_DATA);
  }
}

// A failing call still applies what it read before the failure, and type sets grow across calls
// instead of being reset.
TEST(VxAVScannerXMLConfigTest, SettingsReadBeforeAFailureStayAndSetsAccumulate) {
  auto reader = CVxAVScannerXMLConfig::create();
  ASSERT_TRUE(reader->setConfiguration(withMaxScanCount(items(L"virus", L"scantype"), L"7")));
  // The count 9 and the keyword "test" are read before "nope" fails.
  EXPECT_EQ(reader->setConfiguration(withMaxScanCount(items(L"test,nope", L"scantype"), L"9")).error,
            VX_E_TYPE_NOT_RECOGNIZED);
  EXPECT_EQ(reader->getMaxScanCount().value, 9u);
  Codes codes;
  reader->getScanTypes(codes);
  // The first call's 0 and the second call's 6 are both present.
  EXPECT_EQ(codes, (Codes{0, 6}));
  // The failed text was not kept: sources still come from the first one, which has none.
  EXPECT_TRUE(reader->UnwrapScanSources(std::make_shared<RecordingSourceCallback>()));
}

// Used to build the oversized and deeply nested inputs. The reserve makes the many-megabyte
// strings a single allocation.
std::wstring repeated(const std::wstring& part, std::size_t times) {
  std::wstring out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The NUL sits inside the wide string before the closing tag. The whole string, NUL included, must
// reach the reader and be refused.
std::wstring withNul() {
  std::wstring text = L"<scanconfig><maxscancount value=\"5\"/>";
  text.push_back(L'\0');
  return text + L"</scanconfig>";
}

struct BadInputCase {
  const char* name;
  std::wstring text;
};

// Every case must be refused before anything is stored. A DOCTYPE is refused even without
// entities, and characters XML does not allow are refused inside attribute values.
std::vector<BadInputCase> badInputs() {
  const std::wstring valid = withMaxScanCount(L"");
  // The last two cases bound the size. 6 Mi characters of three UTF-8 bytes each come to 18 MiB
  // once encoded, more than the 16 Mi single-byte characters of the case before.
  return {
      {"empty", L""},
      {"not xml", L"maxscancount=5"},
      {"unclosed", L"<scanconfig><maxscancount value=\"5\"/>"},
      {"mismatched", L"<scanconfig><maxscancount value=\"5\"/></scanconfigx>"},
      {"unquoted attribute", L"<scanconfig><maxscancount value=5/></scanconfig>"},
      {"duplicate attribute", L"<scanconfig><maxscancount value=\"5\" value=\"6\"/></scanconfig>"},
      {"two roots", valid + L"<scanconfig/>"},
      {"text after root", valid + L"junk"},
      {"doctype", L"<!DOCTYPE scanconfig>" + valid},
      {"internal entity", L"<!DOCTYPE scanconfig [<!ENTITY n \"5\">]><scanconfig><maxscancount value=\"&n;\"/></scanconfig>"},
      {"external entity",
       L"<!DOCTYPE scanconfig [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><scanconfig><maxscancount "
       L"value=\"5\">&x;</maxscancount></scanconfig>"},
      {"entity expansion bomb",
       L"<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><s>&b;</s>"},
      {"control character", L"<scanconfig><maxscancount value=\"5\x01\"/></scanconfig>"},
      {"escaped undecodable byte", L"<scanconfig><maxscancount value=\"5\xDCFF\"/></scanconfig>"},
      {"lone surrogate", L"<scanconfig><maxscancount value=\"\xD800\"/></scanconfig>"},
      {"noncharacter", L"<scanconfig><maxscancount value=\"\xFFFF\"/></scanconfig>"},
      {"beyond unicode", std::wstring(L"<scanconfig><maxscancount value=\"") + static_cast<wchar_t>(0x110000) +
                             L"\"/></scanconfig>"},
      {"nul", withNul()},
      {"too large", L"<scanconfig><maxscancount value=\"5\"/><!--" + repeated(L"x", 16u * 1024u * 1024u) +
                        L"--></scanconfig>"},
      {"too large in UTF-8", L"<scanconfig><maxscancount value=\"5\"/><!--" + repeated(L"\x4E2D", 6u * 1024u * 1024u) +
                                 L"--></scanconfig>"},
  };
}

// Bad text is ERROR_INVALID_PARAMETER and leaves the default count.
TEST(VxAVScannerXMLConfigTest, BadInputIsInvalidParameterAndChangesNothing) {
  for (const BadInputCase& input : badInputs()) {
    SCOPED_TRACE(input.name);
    auto reader = CVxAVScannerXMLConfig::create();
    EXPECT_EQ(reader->setConfiguration(input.text).error, ERROR_INVALID_PARAMETER);
    // No text was stored, so the walk still reports ERROR_INVALID_DATA.
    EXPECT_EQ(reader->getMaxScanCount().value, 2000u);
    EXPECT_EQ(reader->UnwrapScanSources(std::make_shared<RecordingSourceCallback>()).error, ERROR_INVALID_DATA);
  }
}

// A declaration naming utf-16, a leading byte order mark, comments, processing instructions,
// CDATA, a character reference for the value and a trailing newline are all accepted.
TEST(VxAVScannerXMLConfigTest, ToleratedFormsAreRead) {
  for (const std::wstring text :
       {L"<?xml version=\"1.0\" encoding=\"utf-16\"?><scanconfig><maxscancount value=\"5\"/></scanconfig>",
        L"\xFEFF<scanconfig><maxscancount value=\"5\"/></scanconfig>",
        L"<!-- c --><scanconfig><?pi x?><maxscancount value=\"&#53;\"/><![CDATA[x]]></scanconfig>\n"}) {
    SCOPED_TRACE(text);
    auto reader = CVxAVScannerXMLConfig::create();
    EXPECT_TRUE(reader->setConfiguration(text));
    EXPECT_EQ(reader->getMaxScanCount().value, 5u);
  }
}

// 1,000,000 nested elements are read and the count is still found.
TEST(VxAVScannerXMLConfigTest, DeepNestingIsReadWithoutExhaustingTheStack) {
  const std::size_t depth = 1'000'000;
  const std::wstring text = L"<scanconfig><maxscancount value=\"5\"/>" + repeated(L"<a>", depth) +
                            repeated(L"</a>", depth) + L"</scanconfig>";
  auto reader = CVxAVScannerXMLConfig::create();
  EXPECT_TRUE(reader->setConfiguration(text));
  EXPECT_EQ(reader->getMaxScanCount().value, 5u);
  // The same depth left unclosed is refused as malformed, not as missing data.
  const std::wstring unbalanced = L"<scanconfig>" + repeated(L"<a>", depth);
  EXPECT_EQ(reader->setConfiguration(unbalanced).error, ERROR_INVALID_PARAMETER);
}

struct SourceCase {
  const char* name;
  std::wstring sources;
  std::uint32_t error;
};

// The walk stops at the first bad item, in document order. A foldermacro with a value is
// VX_E_NOT_SUPPORTED, while an empty or absent value is ERROR_INVALID_PARAMETER. "Processes" with
// a capital letter is unknown, and a relative path is refused.
TEST(VxAVScannerXMLConfigTest, SourceWalkEndsAtTheFirstError) {
  const std::vector<SourceCase> cases = {
      {"no sources", L"", 0},
      {"empty source list", L"<source/>", 0},
      {"folder macro", L"<source><item type=\"foldermacro\" value=\"%WINDIR%\"/></source>", VX_E_NOT_SUPPORTED},
      {"empty folder macro", L"<source><item type=\"foldermacro\" value=\"\"/></source>", ERROR_INVALID_PARAMETER},
      {"folder macro without value", L"<source><item type=\"foldermacro\"/></source>", ERROR_INVALID_PARAMETER},
      {"processes never reached",
       L"<source><item type=\"foldermacro\" value=\"x\"/><item type=\"processes\"/></source>", VX_E_NOT_SUPPORTED},
      {"unknown type", L"<source><item type=\"Processes\"/><item type=\"foldermacro\"/></source>",
       VX_E_TYPE_NOT_RECOGNIZED},
      {"missing type", L"<source><item/></source>", VX_E_TYPE_NOT_RECOGNIZED},
      {"relative path", L"<source><item type=\"path\" value=\"tmp\"/></source>", ERROR_INVALID_PARAMETER},
      {"path without value", L"<source><item type=\"path\"/></source>", ERROR_INVALID_PARAMETER},
      {"path after a folder macro",
       L"<source><item type=\"foldermacro\" value=\"x\"/><item type=\"path\" value=\"/\"/></source>",
       VX_E_NOT_SUPPORTED},
  };
  // Each configuration is valid, so errors come only from the walk.
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = CVxAVScannerXMLConfig::create();
    ASSERT_TRUE(reader->setConfiguration(withMaxScanCount(c.sources)));
    auto callback = std::make_shared<RecordingSourceCallback>();
    EXPECT_EQ(reader->UnwrapScanSources(callback).error, c.error);
    // No case offers anything, even where a processes or path item follows, because the first item
    // already failed.
    EXPECT_TRUE(callback->paths.empty());
  }
}

// A null callback is refused even with a valid configuration.
TEST(VxAVScannerXMLConfigTest, UnwrapRefusesANullCallback) {
  auto reader = CVxAVScannerXMLConfig::create();
  ASSERT_TRUE(reader->setConfiguration(withMaxScanCount(L"")));
  EXPECT_EQ(reader->UnwrapScanSources(nullptr).error, ERROR_INVALID_PARAMETER);
}

// Called with no walk in progress, onProcessModule has no callback to hand the module to and
// returns false.
TEST(VxAVScannerXMLConfigTest, ModuleOutsideAWalkGoesNowhere) {
  auto reader = CVxAVScannerXMLConfig::create();
  EXPECT_FALSE(reader->onProcessModule(L"/usr/lib/x.so", L"/usr/lib/x.so", {}));
}

// The processes item comes first, so its objects are offered before the foldermacro ends the walk.
TEST(VxAVScannerXMLConfigTest, ProcessesSourceOffersFileObjectsAndStopsOnRequest) {
  auto reader = CVxAVScannerXMLConfig::create();
  ASSERT_TRUE(reader->setConfiguration(withMaxScanCount(
      L"<source><item type=\"processes\"/><item type=\"foldermacro\" value=\"x\"/></source>")));
  auto all = std::make_shared<RecordingSourceCallback>();
  // Objects offered before the failing item are not taken back; the error still ends the walk.
  EXPECT_EQ(reader->UnwrapScanSources(all).error, VX_E_NOT_SUPPORTED);
  ASSERT_FALSE(all->paths.empty());  // at least this test program
  // Every offered object has type 0, and no path is offered twice.
  EXPECT_EQ(std::set<std::uint32_t>(all->types.begin(), all->types.end()), std::set<std::uint32_t>{0});
  EXPECT_EQ(std::set<std::wstring>(all->paths.begin(), all->paths.end()).size(), all->paths.size());

  auto first = std::make_shared<RecordingSourceCallback>(1);
  // The callback stops after one object, and the walk reports ERROR_CONTINUE.
  EXPECT_EQ(reader->UnwrapScanSources(first).error, ERROR_CONTINUE);
  ASSERT_EQ(first->paths.size(), 1u);
  // The stopped walk offers objects in the same order as the full one. Afterwards the reader holds
  // no reference to the callback, so the test's pointer is its only owner.
  EXPECT_EQ(first->paths[0], all->paths[0]);
  // The reader let go of the callback after the walk.
  EXPECT_EQ(first.use_count(), 1);
}

// A path source offers the regular files of its tree, and with a processes item
// beside it the modules as well; the walk's options come from pathwalk, and a
// pathwalk the reader cannot use is refused before anything is walked.
TEST(VxAVScannerXMLConfigTest, PathSourceOffersTheFilesOfItsTree) {
  // The tree is removed first, so files left by an earlier run cannot change the listing.
  const std::filesystem::path tree = std::filesystem::path(::testing::TempDir()) / "config-path-source";
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree / "skip");
  // Each file gets one byte. "skip" is a directory, so an exclude pattern can drop a whole
  // subtree.
  for (const char* name : {"a.bin", "b.log", "skip/c.bin"}) std::ofstream(tree / name) << "x";
  const std::wstring start = tree.wstring();
  // Each case is a body, and the exact file list its walk must offer.
  const struct {
    const char* name;
    std::wstring body;
    std::vector<std::wstring> files;
  } cases[] = {
      {"whole tree", L"<source><item type=\"path\" value=\"" + start + L"\"/></source>",
       {start + L"/a.bin", start + L"/b.log", start + L"/skip/c.bin"}},
      {"excluded", L"<source><item type=\"path\" value=\"" + start + L"\"/></source>" +
                       L"<pathwalk><exclude value=\"*/skip\"/><exclude value=\"*.log\"/></pathwalk>",
       {start + L"/a.bin"}},
      {"one file", L"<source><item type=\"path\" value=\"" + start + L"/b.log\"/></source>", {start + L"/b.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = CVxAVScannerXMLConfig::create();
    ASSERT_TRUE(reader->setConfiguration(withMaxScanCount(c.body)));
    auto callback = std::make_shared<RecordingSourceCallback>();
    EXPECT_TRUE(reader->UnwrapScanSources(callback));
    std::vector<std::wstring> paths = callback->paths;
    // Sorted because these cases check only which files are offered, not their order.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.files);
  }

  // A path item followed by processes.
  auto mixed = CVxAVScannerXMLConfig::create();
  ASSERT_TRUE(mixed->setConfiguration(withMaxScanCount(
      L"<source><item type=\"path\" value=\"" + start + L"/a.bin\"/><item type=\"processes\"/></source>")));
  auto callback = std::make_shared<RecordingSourceCallback>();
  EXPECT_TRUE(mixed->UnwrapScanSources(callback));
  // More than one object means process modules were offered beside the file.
  ASSERT_GT(callback->paths.size(), 1u);
  // The path item is walked before the processes item, so the file comes first.
  EXPECT_EQ(callback->paths.front(), start + L"/a.bin");

  // A maxfilesize of "12k", an empty maxfilesize or an exclude without a value makes
  // setConfiguration fail, before any walk.
  for (const wchar_t* walk : {L"<pathwalk maxfilesize=\"12k\"/>", L"<pathwalk maxfilesize=\"\"/>",
                              L"<pathwalk><exclude/></pathwalk>"}) {
    EXPECT_EQ(CVxAVScannerXMLConfig::create()->setConfiguration(withMaxScanCount(walk)).error, ERROR_INVALID_PARAMETER)
        << std::wstring(walk).size();
  }
  // Leaves no files behind in the shared temporary directory.
  std::filesystem::remove_all(tree);
}

}  // namespace
