/*
 * Reads the host's scan configuration in two phases. setConfiguration parses the text and reads
 * the scan count, hash flag, detection type sets and path-walk options into members, keeping the
 * text only when all of them were read. UnwrapScanSources later parses that kept text again and
 * handles each source item in turn. Path items go to VxPathSource::walk with the walk options read
 * earlier. Process items go to the module enumeration with this reader as callback, reached
 * through the weak self_ that create() sets. The kernel callback sits in sourceCallback_ only for
 * the length of one walk, so onProcessModule and onUnlistedProcess can reach it from inside the
 * enumeration. checkConfiguration runs the same reading and source checks on a throwaway reader.
 */
#include "documents/VxAVScannerXMLConfig.h"

#include <climits>
#include <new>
#include <string_view>

#include "documents/VxDetectionTypes.h"
#include "documents/VxNAPSAPIUtil.h"
#include "documents/VxPathSource.h"
#include "documents/VxXmlText.h"
#include "foundation/VxErrorCodes.h"
#include "foundation/VxAVScanObject.h"

namespace {

constexpr char kMaxScanCountPath[] = "scanconfig/maxscancount";
constexpr char kCollectHashPath[] = "scanconfig/collecthash";
constexpr char kScanTypePath[] = "scanconfig/scantype/item";
constexpr char kCleanTypePath[] = "scanconfig/cleantype/item";
constexpr char kSourcePath[] = "scanconfig/source/item";
constexpr char kPathWalkPath[] = "scanconfig/pathwalk";
constexpr char kExcludeElement[] = "exclude";
constexpr char kOneFileSystem[] = "onefilesystem";
constexpr char kMaxFileSize[] = "maxfilesize";
constexpr char kValue[] = "value";
constexpr char kType[] = "type";
constexpr std::string_view kProcessesSource = "processes";
constexpr std::string_view kFolderMacroSource = "foldermacro";
constexpr std::string_view kPathSource = "path";

// atoi as the host's runtime has it: leading blanks, an optional sign, digits up
// to the first other character, 0 without digits; out-of-range values saturate
// instead of being undefined.
std::int32_t parseDecimal(std::string_view text) {
  // A text that is empty or all blanks has no digits and gives 0.
  std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  // The sign is tested and then skipped by the post-increment in the same expression.
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Stops as soon as the magnitude passes INT_MAX + 1, which keeps the 64-bit sum from
    // overflowing on long digit runs. For example, "99999999999" stops after ten digits at
    // 9999999999 and saturates to INT_MAX, while "-2147483648" ends at exactly 2147483648 and
    // returns INT_MIN.
    if (magnitude > std::int64_t{INT_MAX} + 1) break;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(value);
}

// A negative number converts to a large unsigned value and is capped, so -1 becomes 4294967295 and
// then 16777216.
std::uint32_t toMaxScanCount(std::int32_t number) {
  if (number == 0) return 1;
  const auto count = static_cast<std::uint32_t>(number);
  return count > CVxAVScannerXMLConfig::kMaxScanCountLimit ? CVxAVScannerXMLConfig::kMaxScanCountLimit : count;
}

// A missing node or attribute yields an empty value, so callers treat absent and empty alike.
std::string_view attributeValue(const pugi::xml_node& node, const char* name) {
  return node.attribute(name).value();
}

// A size as written: decimal digits only, within 64 bits.
bool parseSize(std::string_view text, std::uint64_t& size) {
  // UINT64_MAX has 20 digits, so a longer text cannot fit; an empty text is refused rather than
  // read as 0.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying: for "18446744073709551616", the last step has value
    // 1844674407370955161, which exceeds (UINT64_MAX - 6) / 10 = 1844674407370955160, so it is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // The output is written only on success, so a refused text leaves the caller's size untouched.
  size = value;
  return true;
}

}  // namespace

std::shared_ptr<CVxAVScannerXMLConfig> CVxAVScannerXMLConfig::create() {
  // Only create() makes readers, so that every one knows its shared owner.
  struct Constructible : CVxAVScannerXMLConfig {};
  try {
    std::shared_ptr<CVxAVScannerXMLConfig> reader = std::make_shared<Constructible>();
    // Set before the reader is handed out, so unwrapSource can lock it to pass this reader as a
    // shared callback.
    reader->self_ = reader;
    return reader;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

VxNAResult<> CVxAVScannerXMLConfig::setConfiguration(const std::wstring& text) {
  try {
    pugi::xml_document document;
    if (VxNAResult<> loaded = VxXmlText::load(document, text, VxXmlText::kMaxConfigurationBytes); !loaded)
      return loaded;
    if (VxNAResult<> read = readConfiguration(document); !read) return read;
    // UnwrapScanSources parses this text again; a failed call leaves any earlier text in place.
    configuration_ = text;
    return VxNASuccess();
  } catch (const std::bad_alloc&) {
    return VxNAFail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::exception&) {
    return VxNAFail(ERROR_FUNCTION_FAILED);
  }
}

VxNAResult<> CVxAVScannerXMLConfig::readConfiguration(const pugi::xml_document& document) {
  // The scan count is required, so its failure stops the read before any later setting changes;
  // the hash flag cannot fail.
  if (VxNAResult<> count = readMaxScanCount(document); !count) return count;
  readCollectHash(document);
  if (VxNAResult<> scan = readDetectionTypes(document, kScanTypePath, scanTypes_); !scan) return scan;
  if (VxNAResult<> clean = readDetectionTypes(document, kCleanTypePath, cleanTypes_); !clean) return clean;
  return readPathWalk(document, walkOptions_);
}

VxNAResult<> CVxAVScannerXMLConfig::readPathWalk(const pugi::xml_document& document,
                                                 platform::FileTreeWalkOptions& options) {
  // Reset first, so a document without pathwalk, or a second read, does not keep earlier excludes
  // or limits.
  options = platform::FileTreeWalkOptions{};
  const pugi::xml_node walk = document.select_node(kPathWalkPath).node();
  if (!walk) return VxNASuccess();
  if (const std::string_view value = attributeValue(walk, kOneFileSystem); !value.empty()) {
    // Any non-zero decimal turns it on; text without leading digits, such as "yes", reads as 0 and
    // turns it off.
    options.oneFileSystem = parseDecimal(value) != 0;
  }
  // A present but empty maxfilesize fails parseSize and so fails the read, while an absent one
  // leaves no limit.
  if (const pugi::xml_attribute size = walk.attribute(kMaxFileSize);
      size && !parseSize(size.value(), options.maxFileSize)) {
    return VxNAFail(ERROR_INVALID_PARAMETER);
  }
  for (const pugi::xml_node& exclude : walk.children(kExcludeElement)) {
    const std::string_view pattern = attributeValue(exclude, kValue);
    if (pattern.empty()) return VxNAFail(ERROR_INVALID_PARAMETER);
    options.excludes.emplace_back(pattern);
  }
  return VxNASuccess();
}

VxNAResult<> CVxAVScannerXMLConfig::readMaxScanCount(const pugi::xml_document& document) {
  // A missing maxscancount element gives a null node and an empty value, hence ERROR_INVALID_DATA;
  // non-numeric text parses as 0 and becomes 1.
  const std::string_view value = attributeValue(document.select_node(kMaxScanCountPath).node(), kValue);
  if (value.empty()) return VxNAFail(ERROR_INVALID_DATA);
  maxScanCount_ = toMaxScanCount(parseDecimal(value));
  return VxNASuccess();
}

void CVxAVScannerXMLConfig::readCollectHash(const pugi::xml_document& document) {
  // Cleared first, so a later document without collecthash turns hashing off.
  collectHash_ = false;
  const std::string_view value = attributeValue(document.select_node(kCollectHashPath).node(), kValue);
  if (!value.empty()) collectHash_ = parseDecimal(value) != 0;
}

VxNAResult<> CVxAVScannerXMLConfig::readDetectionTypes(const pugi::xml_document& document, const char* xpath,
                                                       std::set<std::uint32_t>& codes) {
  for (const pugi::xpath_node& item : document.select_nodes(xpath)) {
    // The first unknown keyword ends the read; codes added from earlier items stay in the set.
    if (!VxDetectionTypes::addCodes(attributeValue(item.node(), kType), codes))
      return VxNAFail(VX_E_TYPE_NOT_RECOGNIZED);
  }
  return VxNASuccess();
}

VxNAResult<std::uint32_t> CVxAVScannerXMLConfig::getMaxScanCount() { return maxScanCount_; }

VxNAResult<> CVxAVScannerXMLConfig::getScanTypes(std::set<std::uint32_t>& types) {
  // Skips copying a set onto itself.
  if (&types != &scanTypes_) types = scanTypes_;
  return VxNASuccess();
}

VxNAResult<> CVxAVScannerXMLConfig::getCleanTypes(std::set<std::uint32_t>& types) {
  if (&types != &cleanTypes_) types = cleanTypes_;
  return VxNASuccess();
}

VxNAResult<bool> CVxAVScannerXMLConfig::getCollectHash() { return collectHash_; }

VxNAResult<> CVxAVScannerXMLConfig::UnwrapScanSources(std::shared_ptr<IVxAVScannerXMLConfig_Callback> callback) {
  if (!callback) return VxNAFail(ERROR_INVALID_PARAMETER);
  // configuration_ stays empty until a setConfiguration call succeeds.
  if (configuration_.empty()) return VxNAFail(ERROR_INVALID_DATA);
  try {
    pugi::xml_document document;
    if (VxNAResult<> loaded = VxXmlText::load(document, configuration_, VxXmlText::kMaxConfigurationBytes);
        !loaded)
      return loaded;
    // Set only after the load succeeded, so the early return above needs no reset.
    sourceCallback_ = std::move(callback);
    VxNAResult<> walked = walkSources(document);
    // The callback is the kernel, which owns this reader: holding it beyond the
    // walk would keep both alive for good.
    sourceCallback_.reset();
    return walked;
  } catch (const std::bad_alloc&) {
    sourceCallback_.reset();
    return VxNAFail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::exception&) {
    sourceCallback_.reset();
    return VxNAFail(ERROR_FUNCTION_FAILED);
  }
}

VxNAResult<> CVxAVScannerXMLConfig::walkSources(const pugi::xml_document& document) {
  // Items are handled in document order; objects offered by earlier sources stay offered when a
  // later one fails.
  for (const pugi::xpath_node& item : document.select_nodes(kSourcePath)) {
    if (VxNAResult<> unwrapped = unwrapSource(item.node()); !unwrapped) return unwrapped;
  }
  return VxNASuccess();
}

VxNAResult<> CVxAVScannerXMLConfig::checkSource(const pugi::xml_node& item) {
  const std::string_view type = attributeValue(item, kType);
  // A processes item needs no value.
  if (type == kProcessesSource) return VxNASuccess();
  if (type == kPathSource) {
    // The walk starts from the path as given, never from a folder it is relative to.
    const std::string_view path = attributeValue(item, kValue);
    return !path.empty() && path.front() == '/' ? VxNASuccess() : VxNAFail(ERROR_INVALID_PARAMETER);
  }
  if (type == kFolderMacroSource) {
    // An empty value fails as a bad parameter; any other value fails as not supported.
    if (attributeValue(item, kValue).empty()) return VxNAFail(ERROR_INVALID_PARAMETER);
    return VxNAFail(VX_E_NOT_SUPPORTED);
  }
  return VxNAFail(VX_E_TYPE_NOT_RECOGNIZED);
}

VxNAResult<> CVxAVScannerXMLConfig::unwrapSource(const pugi::xml_node& item) {
  if (VxNAResult<> usable = checkSource(item); !usable) return usable;
  if (attributeValue(item, kType) == kPathSource) {
    const std::string_view path = attributeValue(item, kValue);
    // pugixml's own conversion, so that a name byte that is not UTF-8, which the
    // host wrote as U+DC80..U+DCFF, comes back as that byte.
    return VxPathSource::walk(pugi::as_wide(std::string(path).c_str()), walkOptions_, *sourceCallback_);
  }
  // Null only when no shared reference to this reader is alive.
  const std::shared_ptr<CVxAVScannerXMLConfig> self = self_.lock();
  if (!self) return VxNAFail(ERROR_FUNCTION_FAILED);
  return VxNAPSAPIUtil::enumProcessModules(std::shared_ptr<IVxNAPSAPIUtil_Callback>(self));
}

VxNAResult<> CVxAVScannerXMLConfig::checkConfiguration(const std::wstring& text) {
  // A separate reader, so the caller's settings stay as they were and nothing is walked.
  const std::shared_ptr<CVxAVScannerXMLConfig> reader = create();
  if (!reader) return VxNAFail(ERROR_NOT_ENOUGH_MEMORY);
  // Failures of reading the settings come before any source check.
  if (VxNAResult<> read = reader->setConfiguration(text); !read) return read;
  try {
    pugi::xml_document document;
    if (VxNAResult<> loaded = VxXmlText::load(document, text, VxXmlText::kMaxConfigurationBytes); !loaded)
      return loaded;
    for (const pugi::xpath_node& item : document.select_nodes(kSourcePath)) {
      if (VxNAResult<> usable = checkSource(item.node()); !usable) return usable;
    }
    return VxNASuccess();
  } catch (const std::bad_alloc&) {
    return VxNAFail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::exception&) {
    return VxNAFail(ERROR_FUNCTION_FAILED);
  }
}

// Counted as an unlisted source; ignored outside a walk.
void CVxAVScannerXMLConfig::onUnlistedProcess(int /*pid*/) {
  if (sourceCallback_) sourceCallback_->OnUnlistedSource();
}

bool CVxAVScannerXMLConfig::onProcessModule(const std::wstring& moduleName, const std::wstring& contentPath,
                                            const VxScanObjectIdentity& identity) {
  // Returns false instead of offering when called outside a walk or when the object cannot be
  // allocated.
  if (!sourceCallback_) return false;
  std::shared_ptr<CVxAVScanObject> object;
  try {
    object = std::make_shared<CVxAVScanObject>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  object->setObjectType(VX_SCAN_OBJECT_FILE);
  object->setPath(moduleName);
  // A separate content path is set only when it differs from the module name.
  if (contentPath != moduleName) object->setContentPath(contentPath);
  object->setIdentity(identity);
  return sourceCallback_->OnScanSource(std::move(object));
}
