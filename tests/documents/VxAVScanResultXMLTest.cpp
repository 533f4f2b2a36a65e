/*
 * Checks the scan-result report writer end to end. Records built by small helpers go into
 * setResults, and the text comes back through getXML or takeXML in its complete form (true) or its
 * detections form (false). The text is parsed again with pugixml and, when xmllint is installed,
 * read a second time by it. The tests cover attribute order and presence for each record state,
 * unsigned number output, sorting by item name, escaping and replacement of bad characters in
 * names, and whether a report object keeps or replaces its state across setResults and takeXML.
 * They also check that the detections form equals filterDetections applied to the complete form.
 */
#include "documents/VxAVScanResultXML.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <utility>
#include <vector>

#include "XmlLint.h"
#include "foundation/VxErrorCodes.h"
#include "foundation/VxNATypeConversion.h"

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Only the name is set. Every other field keeps the CVxScanObjectResult default, which the
// presence cases below expect to write a never-scanned item.
std::shared_ptr<CVxScanObjectResult> record(const std::string& name) {
  auto r = std::make_shared<CVxScanObjectResult>();
  r->itemName = name;
  return r;
}

// Scanned and infected, with every detection field non-zero. itemSize 4000000000 is above
// 2147483647, so printing it as a signed 32-bit value would show a negative number.
std::shared_ptr<CVxScanObjectResult> infected(const std::string& name) {
  auto r = record(name);
  r->IsScanned = 1;
  r->IsInfected = 1;
  r->itemType = 3;
  r->itemSize = 4000000000u;
  r->detect_type = 2;
  r->virus_type = 1;
  r->virus_name = "EICAR-Test";
  r->isRepairable = 1;
  r->ObjectSummary = 65535;
  r->ScanError = 7;
  return r;
}

// Each call uses a fresh report, so no earlier state leaks in. Failures are non-fatal
// expectations, so the caller still gets whatever text was produced.
std::wstring completeReport(const VxScanObjectResultSet& records) {
  auto report = CVxAVScanResultXML::create();
  EXPECT_TRUE(report->setResults(records));
  std::wstring xml;
  EXPECT_TRUE(report->getXML(xml, true));
  return xml;
}

// Same as completeReport, but asks getXML for the detections form, which holds only the items
// counted as detections.
std::wstring detectionsReport(const VxScanObjectResultSet& records) {
  auto report = CVxAVScanResultXML::create();
  EXPECT_TRUE(report->setResults(records));
  std::wstring xml;
  EXPECT_TRUE(report->getXML(xml, false));
  return xml;
}

// Collects pugixml's save output as one narrow string, so the rewritten document can be compared
// byte for byte with the text that was parsed.
struct TextWriter final : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The items of a report, read back in document order. The report's text is
// also exactly what pugixml writes for the document it reads, escapes included.
std::vector<Attributes> items(const std::wstring& xml) {
  // Returns each scannedItem's attributes as ordered name/value pairs. The values are unescaped by
  // the parser.
  pugi::xml_document document;
  // The load below declares these bytes UTF-8, so the comparisons rely on wideBufferToAnsiString
  // producing UTF-8 from the wide report.
  const std::string utf8 = VxNATypeConversion::wideBufferToAnsiString(xml);
  // parse_declaration keeps the report's own declaration as a node. Because save also gets
  // format_no_declaration, that node is written once and no default declaration is added, so the
  // round trip can match exactly.
  EXPECT_TRUE(document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_declaration,
                                   pugi::encoding_utf8));
  TextWriter rewritten;
  // format_raw adds no indentation or newlines. Equality therefore holds only if the report has no
  // whitespace between elements and uses exactly the escapes and quoting pugixml writes.
  document.save(rewritten, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  EXPECT_EQ(rewritten.text, utf8);
  // A missing root gives an empty node. The version check then fails on an empty value and the
  // loop yields no items.
  const pugi::xml_node root = document.child("ScanResults");
  EXPECT_STREQ(root.attribute("version").value(), "1.0");
  std::vector<Attributes> out;
  // Every child of the root must be a scannedItem, and attribute order is kept as written.
  for (const pugi::xml_node& item : root.children()) {
    EXPECT_STREQ(item.name(), "scannedItem");
    Attributes attributes;
    for (const pugi::xml_attribute& a : item.attributes()) attributes.emplace_back(a.name(), a.value());
    out.push_back(std::move(attributes));
  }
  return out;
}

// Keeps only the attribute names, in order, for comparison with a PresenceCase layout.
std::vector<std::string> names(const Attributes& attributes) {
  std::vector<std::string> out;
  for (const auto& [name, value] : attributes) out.push_back(name);
  return out;
}

// Wrapping the XPath in string() makes the result a single text value. A non-zero status fails
// with the expression shown, and one trailing newline is dropped before comparing.
std::string xmllintString(const std::wstring& xml, const std::string& expression) {
  vxtest::XmlLintRun run = vxtest::xmllintXPath(xml, "string(" + expression + ")");
  EXPECT_EQ(run.status, 0) << expression;
  if (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run.output;
}

// Every report a test makes is read back by xmllint: it must be well-formed and
// xmllint must see the same items with the same attribute values.
void expectSameForXmllint(const std::wstring& xml) {
  // Without xmllint this returns at once and checks nothing. XmllintReadsAMixedReport is the test
  // that reports the skip.
  if (!vxtest::xmllintAvailable()) return;
  const vxtest::XmlLintRun check = vxtest::xmllintCheck(xml);
  EXPECT_EQ(check.status, 0) << check.output;
  // pugixml's reading is the reference. xmllint must agree on the item count, on each item's
  // attribute count and on every value.
  const std::vector<Attributes> expected = items(xml);
  EXPECT_EQ(xmllintString(xml, "count(/ScanResults/scannedItem)"), std::to_string(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // XPath positions start at 1, hence i + 1.
    const std::string item = "/ScanResults/scannedItem[" + std::to_string(i + 1) + "]";
    EXPECT_EQ(xmllintString(xml, "count(" + item + "/@*)"), std::to_string(expected[i].size()));
    for (const auto& [name, value] : expected[i]) EXPECT_EQ(xmllintString(xml, item + "/@" + name), value) << name;
  }
}

// These four attributes lead every item in this order, whatever the record's state.
const std::vector<std::string> kAlways = {"itemType", "itemSize", "itemName", "IsScanned"};

// A record, the exact ordered attribute names its complete item must carry, and whether it appears
// in the detections report.
struct PresenceCase {
  const char* name;
  std::shared_ptr<CVxScanObjectResult> record;
  std::vector<std::string> attributes;
  bool detected;
};

// The expected lists encode the rules. IsInfected appears only once IsScanned is set. The
// detection block appears only for scanned and infected records. The repair outcome fields appear
// only when IsRepairAttempted is set. ObjectSummary and ScanError always close the fixed part.
std::vector<PresenceCase> presenceCases() {
  auto neverScanned = record("/a");
  auto neverScannedInfected = record("/a");
  // Flagged infected but never scanned: neither IsInfected nor any detection field is written, and
  // the item is not a detection.
  neverScannedInfected->IsInfected = 1;
  auto clean = record("/a");
  clean->IsScanned = 1;
  auto notAttempted = infected("/a");
  auto repaired = infected("/a");
  repaired->IsRepairAttempted = 1;
  repaired->IsRepaired = 1;
  // A hash alone, with ObjectHashType at its default, writes no hash attributes.
  // NumbersAreUnsignedDecimal writes them with ObjectHashType set to 0, so the default, not zero,
  // is what leaves them out.
  auto hashNotTaken = record("/a");
  hashNotTaken->ObjectHash = "00ff";
  auto hashed = record("/a");
  hashed->ObjectHashType = 2;
  hashed->ObjectHash = "d41d8cd98f00b204e9800998ecf8427e";
  const std::vector<std::string> detection = {"IsInfected",   "detect_type",  "virus_type",
                                              "virus_name",   "isRepairable", "IsRepairAttempted"};
  // Concatenates name segments in order, so each expectation reads as fixed part, conditional
  // part, tail.
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // The hash pair, when present, comes after these two and not before them.
  const std::vector<std::string> tail = {"ObjectSummary", "ScanError"};
  return {
      {"never scanned", neverScanned, join({kAlways, tail}), false},
      {"never scanned but flagged", neverScannedInfected, join({kAlways, tail}), false},
      {"clean", clean, join({kAlways, {"IsInfected"}, tail}), false},
      {"infected, no repair attempt", notAttempted, join({kAlways, detection, tail}), true},
      {"repaired", repaired,
       join({kAlways, detection, {"IsRepaired", "action_taken", "nesting_deleted", "PassCount"}, tail}), true},
      {"hash not taken", hashNotTaken, join({kAlways, tail}), false},
      {"hashed", hashed, join({kAlways, tail, {"ObjectHashType", "ObjectHash"}}), false},
  };
}

TEST(VxAVScanResultXMLTest, AttributesAppearInOrderUnderTheirConditions) {
  for (const PresenceCase& c : presenceCases()) {
    SCOPED_TRACE(c.name);
    const std::wstring xml = completeReport({c.record});
    const std::vector<Attributes> all = items(xml);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(names(all[0]), c.attributes);
    // One item in the detections form for detected cases, none otherwise.
    EXPECT_EQ(items(detectionsReport({c.record})).size(), c.detected ? 1u : 0u);
    expectSameForXmllint(xml);
  }
}

// action_taken 65535 and PassCount 4294967295 are the tops of the unsigned 16- and 32-bit ranges.
// A signed printout would show them negative.
TEST(VxAVScanResultXMLTest, NumbersAreUnsignedDecimal) {
  auto r = infected("/bin/x");
  r->IsRepairAttempted = 1;
  r->action_taken = 65535;
  r->PassCount = 4294967295u;
  r->ObjectHashType = 0;
  r->ObjectHash = "abc";
  const std::wstring xml = completeReport({r});
  // IsRepaired and nesting_deleted are written as 0 once a repair was attempted, even though
  // neither was set.
  const Attributes expected = {
      {"itemType", "3"},          {"itemSize", "4000000000"},  {"itemName", "/bin/x"},   {"IsScanned", "1"},
      {"IsInfected", "1"},        {"detect_type", "2"},        {"virus_type", "1"},      {"virus_name", "EICAR-Test"},
      {"isRepairable", "1"},      {"IsRepairAttempted", "1"},  {"IsRepaired", "0"},      {"action_taken", "65535"},
      {"nesting_deleted", "0"},   {"PassCount", "4294967295"}, {"ObjectSummary", "65535"}, {"ScanError", "7"},
      {"ObjectHashType", "0"},    {"ObjectHash", "abc"}};
  EXPECT_EQ(items(xml), std::vector<Attributes>{expected});
  expectSameForXmllint(xml);
}

// With no records, both forms are just the declaration and a self-closing root, with no
// whitespace.
TEST(VxAVScanResultXMLTest, EmptySetGivesTheBareRootInBothReports) {
  const std::wstring xml = completeReport({});
  // The declaration names utf-16 because getXML returns wide text.
  EXPECT_EQ(xml, L"<?xml version=\"1.0\" encoding=\"utf-16\"?><ScanResults version=\"1.0\"/>");
  EXPECT_EQ(detectionsReport({}), xml);
  expectSameForXmllint(xml);
}

// What the object limit left out is part of the report, in both forms, and the
// size of a file past 4 GiB is its own.
TEST(VxAVScanResultXMLTest, ObjectsNotQueuedAndLargeSizesReachBothReports) {
  // 5368709121 is 5 × 1073741824 + 1. That needs more than 32 bits, so a truncated size would
  // print a different number.
  auto big = infected("/big");
  big->itemSize = 5368709121ull;
  auto report = CVxAVScanResultXML::create();
  // Set before setResults, it comes out as a root attribute right after version, in both forms.
  // 66000 is above 65535.
  report->setObjectsNotQueued(66000);
  ASSERT_TRUE(report->setResults({big}));
  std::wstring complete;
  ASSERT_TRUE(report->getXML(complete, true));
  // rfind from position 0 is a prefix test, so the exact attribute order at the start of the text
  // is checked.
  EXPECT_EQ(complete.rfind(L"<?xml version=\"1.0\" encoding=\"utf-16\"?><ScanResults version=\"1.0\" "
                           L"objectsNotQueued=\"66000\"><scannedItem itemType=\"3\" itemSize=\"5368709121\"",
                           0),
            0u)
      << std::string(complete.begin(), complete.end());
  std::wstring detections;
  ASSERT_TRUE(report->getXML(detections, false));
  EXPECT_NE(detections.find(L"objectsNotQueued=\"66000\""), std::wstring::npos);
  expectSameForXmllint(complete);
}

TEST(VxAVScanResultXMLTest, ItemsAreOrderedByNameAndDetectionsKeepOnlyInfectedScannedOnes) {
  auto clean = record("/b");
  clean->IsScanned = 1;
  // The records are out of order and include a null pointer. Four items are expected and
  // setResults must still succeed, so the null entry is dropped.
  VxScanObjectResultSet records{infected("/d"), record("/c"), clean, infected("/a"), nullptr};
  const std::wstring complete = completeReport(records);
  std::vector<std::string> order;
  // Index 2 is itemName, after itemType and itemSize.
  for (const Attributes& item : items(complete)) order.push_back(item[2].second);
  EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  // A second report built from the same records is identical, so the sort is deterministic.
  EXPECT_EQ(completeReport(records), complete);

  const std::wstring detections = detectionsReport(records);
  std::vector<std::string> detected;
  for (const Attributes& item : items(detections)) detected.push_back(item[2].second);
  // Only the scanned, infected records survive, still in name order. The clean record and the
  // never-scanned one are both dropped.
  EXPECT_EQ(detected, (std::vector<std::string>{"/a", "/d"}));
  EXPECT_EQ(detections.rfind(L"<?xml version=\"1.0\" encoding=\"utf-16\"?>", 0), 0u);
  expectSameForXmllint(complete);
  expectSameForXmllint(detections);
}

// notQueued defaults to 0 for cases that leave it out.
struct DetectionsCase {
  const char* name;
  VxScanObjectResultSet records;
  std::uint64_t notQueued = 0;
};

// The detections report is written from the records; it is exactly the complete
// report with every item that is not a scanned detection cut out.
TEST(VxAVScanResultXMLTest, DetectionsReportIsTheCompleteOneWithTheOtherItemsCutOut) {
  auto clean = record("/clean");
  clean->IsScanned = 1;
  auto notScanned = infected("/not-scanned");
  notScanned->IsScanned = 0;
  // The name holds an ampersand, quotes and a newline, so the cut text must keep the writer's
  // escapes exactly as written.
  auto repaired = infected("/repaired & \"quoted\"\n");
  repaired->IsRepairAttempted = 1;
  repaired->IsRepaired = 1;
  repaired->ObjectHashType = 2;
  repaired->ObjectHash = "00ff";
  // Cases cover an empty set, no detections with and without objectsNotQueued, a mix with non-zero
  // notQueued, and a name used twice.
  const std::vector<DetectionsCase> cases = {
      {"no records", {}},
      {"nothing detected", {clean, record("/error"), notScanned}},
      {"nothing detected, objects left out", {clean}, 12},
      {"mixed", {clean, infected("/b"), notScanned, repaired, infected("/a")}, 3},
      {"one name twice", {infected("/same"), infected("/same"), clean}},
  };
  for (const DetectionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = CVxAVScanResultXML::create();
    report->setObjectsNotQueued(c.notQueued);
    ASSERT_TRUE(report->setResults(c.records));
    std::wstring complete;
    std::wstring detections;
    ASSERT_TRUE(report->getXML(complete, true));
    ASSERT_TRUE(report->getXML(detections, false));
    // filterDetections works on text alone. Equality with the writer's own detections output means
    // both paths write the same bytes.
    const VxNAResult<std::wstring> cut = CVxAVScanResultXML::filterDetections(complete);
    ASSERT_TRUE(cut);
    EXPECT_EQ(detections, cut.value);
    expectSameForXmllint(detections);
  }
}

// readBack is the UTF-8 value a parser must see for itemName.
struct NameCase {
  const char* name;
  std::string itemName;
  std::string readBack;  // UTF-8
};

TEST(VxAVScanResultXMLTest, NamesAreEscapedAndReadBackByAnyParser) {
  // The UTF-8 bytes of the replacement character that stands in for any character XML cannot
  // carry.
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<NameCase> cases = {
      {"markup", "/t/a\"b'c<d>e&f&amp;", "/t/a\"b'c<d>e&f&amp;"},
      {"non-ASCII", "/t/caf\xC3\xA9/\xE4\xB8\xAD/\xF0\x9D\x84\x9E", "/t/caf\xC3\xA9/\xE4\xB8\xAD/\xF0\x9D\x84\x9E"},
      {"undecodable bytes", "/t/\xFF\xC3(", "/t/" + replacement + replacement + "("},
      {"control characters", "/t/a\x01" "b\x1F", "/t/a" + replacement + "b" + replacement},
      {"tab, line feed, carriage return", "/t/a\tb\nc\rd", "/t/a\tb\nc\rd"},
      {"encoded surrogate", "/t/\xED\xA0\x80", "/t/" + replacement + replacement + replacement},
      {"noncharacter", "/t/\xEF\xBF\xBF", "/t/" + replacement},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = infected(c.itemName);
    // The same string goes into virus_name, so escaping is checked in two attributes. Index 7 is
    // virus_name: four fixed attributes, then IsInfected, detect_type and virus_type.
    r->virus_name = c.itemName;
    const std::wstring xml = completeReport({r});
    const std::vector<Attributes> all = items(xml);
    ASSERT_EQ(all.size(), 1u);
    // Per the cases, each undecodable byte becomes its own replacement. The three bytes of an
    // encoded surrogate become three. Tab, line feed and carriage return survive.
    EXPECT_EQ(all[0][2].second, c.readBack);
    EXPECT_EQ(all[0][7].second, c.readBack);
    expectSameForXmllint(xml);
    // The record is infected, so the detections form carries the same escaped names and is checked
    // too.
    expectSameForXmllint(detectionsReport({r}));
  }
}

// The other tests read their reports back with xmllint when it is installed;
// this one says so when it is not.
TEST(VxAVScanResultXMLTest, XmllintReadsAMixedReport) {
  // This is the only test that reports xmllint's absence; the others silently skip their xmllint
  // checks.
  if (!vxtest::xmllintAvailable()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  // The trailing 0x02 control byte is expected back as the replacement character.
  auto clean = record("/b \xC3\xA9\x02");
  clean->IsScanned = 1;
  const VxScanObjectResultSet records{infected("/a&<\"'>"), clean, record("/c")};
  const std::wstring xml = completeReport(records);
  EXPECT_EQ(xmllintString(xml, "/ScanResults/scannedItem[1]/@itemName"), "/a&<\"'>");
  // Item 2 is this record because "/b" sorts between "/a&…" and "/c".
  EXPECT_EQ(xmllintString(xml, "/ScanResults/scannedItem[2]/@itemName"), "/b \xC3\xA9\xEF\xBF\xBD");
  expectSameForXmllint(xml);
  expectSameForXmllint(detectionsReport(records));
}

// Before any setResults, the complete form succeeds with empty text. The detections form fails
// with ERROR_INVALID_PARAMETER.
TEST(VxAVScanResultXMLTest, ReportsBeforeAnyResults) {
  auto report = CVxAVScanResultXML::create();
  std::wstring xml = L"stale";
  // Both calls overwrite the caller's string rather than leaving the stale text.
  EXPECT_TRUE(report->getXML(xml, true));
  EXPECT_EQ(xml, L"");
  xml = L"stale";
  EXPECT_EQ(report->getXML(xml, false).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(xml, L"");
}

// A second setResults replaces the first set entirely instead of appending to it.
TEST(VxAVScanResultXMLTest, NewResultsReplaceTheReport) {
  auto report = CVxAVScanResultXML::create();
  ASSERT_TRUE(report->setResults({infected("/first")}));
  // record("/second") is never scanned, yet it still replaces the infected "/first" in the
  // complete form.
  ASSERT_TRUE(report->setResults({record("/second")}));
  std::wstring xml;
  report->getXML(xml, true);
  ASSERT_EQ(items(xml).size(), 1u);
  EXPECT_EQ(items(xml)[0][2].second, "/second");
}

// Taking a report gives the text getXML gives; a taken complete report is gone.
TEST(VxAVScanResultXMLTest, TakenReportIsTheSameTextHandedOver) {
  const VxScanObjectResultSet records{infected("/a"), record("/b")};
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete" : "detections");
    auto report = CVxAVScanResultXML::create();
    ASSERT_TRUE(report->setResults(records));
    std::wstring copied;
    ASSERT_TRUE(report->getXML(copied, complete));
    std::wstring taken;
    // takeXML gives the same text as getXML.
    ASSERT_TRUE(report->takeXML(taken, complete));
    EXPECT_EQ(taken, copied);
    std::wstring after;
    // After either take, getXML for the complete form still succeeds. Its text is empty only when
    // the complete form was taken, so taking the detections form leaves the complete one in place.
    EXPECT_EQ(report->getXML(after, true).ok, true);
    EXPECT_EQ(after.empty(), complete);
  }
}

// Text the filter cannot load and write back unchanged is refused with ERROR_INVALID_PARAMETER.
// That covers empty or unclosed text, any DOCTYPE, two roots, a control character, a lone
// surrogate, and a declaration whose value would end early once unescaped.
TEST(VxAVScanResultXMLTest, DetectionsFilterRefusesWhatItCannotLoad) {
  const std::vector<std::wstring> bad = {
      L"", L"<ScanResults", L"<!DOCTYPE ScanResults><ScanResults/>", L"<ScanResults/><ScanResults/>",
      L"<ScanResults a=\"\x01\"/>", L"<ScanResults a=\"\xDC80\"/>",
      // Written back, the declaration would end at its value's "?>".
      L"<?xml version=\"1.0?&gt;\"?><ScanResults/>"};
  for (const std::wstring& text : bad) {
    SCOPED_TRACE(VxNATypeConversion::wideBufferToAnsiString(text));
    EXPECT_EQ(CVxAVScanResultXML::filterDetections(text).error, ERROR_INVALID_PARAMETER);
  }
  // Elements that are not scannedItem are kept. An item with IsInfected 0 is cut.
  const VxNAResult<std::wstring> other =
      CVxAVScanResultXML::filterDetections(L"<ScanResults><scannedItem IsScanned=\"1\" IsInfected=\"0\"/><x/></ScanResults>");
  ASSERT_TRUE(other);
  // The input had no declaration, and the output adds none.
  EXPECT_EQ(other.value, L"<ScanResults><x/></ScanResults>");
}

}  // namespace
