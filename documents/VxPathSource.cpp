/*
 * Adapts platform::walkFileTree to the kernel callback. Offering turns each regular file, and each
 * entry the walk could not enter, into a file scan object that carries the walk's device and
 * inode, and it counts the entries not entered. walk converts the wide start path, refuses one
 * that is not absolute, runs the walk, logs the not-walked count, and turns the walk's result code
 * into the call's failure.
 */
#include "documents/VxPathSource.h"

#include <cstdint>
#include <memory>
#include <new>

#include "foundation/VxAVScanObject.h"
#include "foundation/VxErrorCodes.h"
#include "foundation/VxLogStream.h"
#include "foundation/VxNATypeConversion.h"

namespace {

constexpr wchar_t kLogSource[] = L"VxPathSource";

VxScanObjectIdentity identityOf(const platform::WalkedEntry& entry) {
  VxScanObjectIdentity identity;
  identity.deviceMajor = entry.deviceMajor;
  identity.deviceMinor = entry.deviceMinor;
  identity.inode = entry.inode;
  return identity;
}

// Hands the walk's findings to the kernel as scan objects.
class Offering : public platform::FileTreeWalkVisitor {
 public:
  explicit Offering(IVxAVScannerXMLConfig_Callback& callback) : callback_(callback) {}

  bool onFile(const std::string& path, const platform::WalkedEntry& entry) override {
    return offer(path, identityOf(entry));
  }

  bool onNotWalked(const std::string& path, std::uint32_t reason, const platform::WalkedEntry& entry) override {
    ++notWalked_;
    VxScanObjectIdentity identity = identityOf(entry);
    // The record's error field holds 16 bits; every walk code fits.
    identity.sourceError = static_cast<std::uint16_t>(reason <= 0xFFFF ? reason : ERROR_FUNCTION_FAILED);
    return offer(path, std::move(identity));
  }

  std::uint64_t notWalked() const { return notWalked_; }

 private:
  bool offer(const std::string& path, VxScanObjectIdentity identity) {
    auto object = std::make_shared<CVxAVScanObject>();
    object->setObjectType(VX_SCAN_OBJECT_FILE);
    object->setPath(VxNATypeConversion::ansiBufferToWideString(path));
    object->setIdentity(std::move(identity));
    // The callback's answer goes back to the walk as this visitor's result.
    return callback_.OnScanSource(std::move(object));
  }

  IVxAVScannerXMLConfig_Callback& callback_;
  std::uint64_t notWalked_ = 0;
};

}  // namespace

VxNAResult<> VxPathSource::walk(const std::wstring& start, const platform::FileTreeWalkOptions& options,
                                IVxAVScannerXMLConfig_Callback& callback) {
  const std::string path = VxNATypeConversion::wideBufferToAnsiString(start);
  // An empty conversion result is refused along with any relative path.
  if (path.empty() || path.front() != '/') {
    VX_LOG(VX_LOG_WARNING, L"VxPathSource::walk") << L"VxPathSource::walk - the path is not absolute, error = "
                                                   << ERROR_INVALID_PARAMETER;
    return VxNAFail(ERROR_INVALID_PARAMETER);
  }
  Offering offering(callback);
  std::uint32_t walked = 0;
  try {
    // The walk returns an error code, 0 when it finished.
    walked = platform::walkFileTree(path, options, offering);
  } catch (const std::bad_alloc&) {
    VX_LOG(VX_LOG_ERROR, L"VxPathSource::walk") << L"VxPathSource::walk - out of memory, error = "
                                                 << ERROR_NOT_ENOUGH_MEMORY;
    return VxNAFail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Entries not walked were already offered as objects, so they are only logged and do not fail
  // the call.
  if (offering.notWalked() != 0) {
    VX_LOG(VX_LOG_WARNING, L"VxPathSource::walk")
        << L"VxPathSource::walk - parts of the tree not walked (listed in the report): " << offering.notWalked();
  }
  // A non-zero walk code, such as the stop a callback asked for, becomes the failure.
  if (walked != 0) return VxNAFail(walked);
  return VxNASuccess();
}
