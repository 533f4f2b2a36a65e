#pragma once
// VxPathSource: the "path" scan source. Walks one starting point (a file or a
// folder) with platform::walkFileTree and offers each regular file to the kernel
// as a file object named by its path, carrying the device and inode the walk
// found: the engine reads the object only while the path still leads, without a
// link, to that file, and cleans it through the same identity checks as a process
// module. What the walk could not enter (a folder below the depth bound, one that
// could not be listed or was swapped while walked, a starting point that is a
// link, a FIFO or on a pseudo file system) is offered as an object carrying that
// reason, so that the report lists it as not scanned.
//
// Stateless; safe from any thread. The callback runs on the calling thread, as
// the walk goes, so that the kernel scans while the walk is still listing.
#include <string>

#include "documents/IVxAVScannerXMLConfig.h"
#include "foundation/VxNAResult.h"
#include "platform/FileTreeWalk.h"

class VxPathSource {
 public:
  // Fails with 87 for a path that is not absolute, with 1246 when the callback
  // asked to stop, with 8 when memory ran out.
  static VxNAResult<> walk(const std::wstring& start, const platform::FileTreeWalkOptions& options,
                           IVxAVScannerXMLConfig_Callback& callback);
};
