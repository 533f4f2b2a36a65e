#pragma once
// ScanConfiguration: what the host checks of a scan configuration before handing
// it to the object. The object reads the document itself and refuses what it
// cannot use; but a configuration that selects no scan type is one it accepts,
// and its scan then examines the content of nothing while every object still gets
// a record. The host refuses that one, but only after the object has taken the
// document and only when the object would read all of it, so that what the
// object finds wrong with it is reported first.
//
// Stateless; safe from any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace ScanConfiguration {

// True when `text` is a scanconfig document without a single
// scanconfig/scantype/item. A text that is no such document, or one the object
// would refuse (CVxAVScannerXMLConfig::checkConfiguration: a missing maximum
// scan count, an unknown keyword or source), is left to the object, which says
// what is wrong with it.
bool selectsNoScanType(const std::wstring& text);

// What ovrascan scan PATH... asks for: the files and folders (absolute paths)
// and how they are walked.
struct PathSources {
  std::vector<std::string> paths;
  bool processes = false;
  std::vector<std::string> excludes;
  bool oneFileSystem = false;
  std::uint64_t maxFileSize = 0;  // 0: no limit
};

// `text` with its sources replaced by one path item per path (and the processes
// item when asked for) and its pathwalk element by one holding the options. A
// text that is no scanconfig document is given back unchanged, for the object to
// say what is wrong with it. Names keep every byte: one that is not UTF-8 is
// written as U+DC80..U+DCFF, which the object turns back into that byte.
std::wstring withPathSources(const std::wstring& text, const PathSources& sources);

}  // namespace ScanConfiguration
