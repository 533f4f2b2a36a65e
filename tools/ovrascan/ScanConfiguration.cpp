/*
 * Checks and rewrites the XML scan configuration with pugixml before the host hands it to the
 * object. selectsNoScanType parses the wide text only after the object's own check passes;
 * withPathSources replaces the sources and pathwalk with ones built from the command line and
 * serialises back to wide text. On a document either cannot parse, they give way to the object:
 * false, or the text unchanged.
 */
#include "tools/ovrascan/ScanConfiguration.h"

#include <pugixml.hpp>

#include <sstream>

#include "documents/VxAVScannerXMLConfig.h"
#include "platform/Utf8.h"

namespace ScanConfiguration {

bool selectsNoScanType(const std::wstring& text) {
  // A document the object refuses is the object's to report: its reason names
  // what is wrong, which the missing scan type would hide.
  if (!CVxAVScannerXMLConfig::checkConfiguration(text)) return false;
  pugi::xml_document document;
  // The buffer size is in bytes, hence the sizeof(wchar_t) factor; a text that does not parse is
  // left for the object to report.
  if (!document.load_buffer(text.data(), text.size() * sizeof(wchar_t), pugi::parse_default, pugi::encoding_wchar)) {
    return false;
  }
  const pugi::xml_node root = document.child("scanconfig");
  // A document whose root is not scanconfig counts as selecting a type, so only a real scanconfig
  // without any scantype/item is refused.
  return root && !root.select_node("scantype/item");
}

namespace {

// pugixml holds UTF-8; a byte that is not UTF-8 goes in as its U+DC80..U+DCFF.
std::string escapedUtf8(const std::string& text) { return pugi::as_utf8(platform::decodeUtf8(text.data(), text.size())); }

void addPathWalk(pugi::xml_node root, const PathSources& sources) {
  pugi::xml_node walk = root.append_child("pathwalk");
  // A pathwalk element is added even when no option is set, and a maxFileSize of 0 writes no
  // attribute.
  if (sources.oneFileSystem) walk.append_attribute("onefilesystem") = "1";
  if (sources.maxFileSize != 0) {
    walk.append_attribute("maxfilesize") = std::to_string(sources.maxFileSize).c_str();
  }
  for (const std::string& pattern : sources.excludes) {
    walk.append_child("exclude").append_attribute("value") = escapedUtf8(pattern).c_str();
  }
}

}  // namespace

std::wstring withPathSources(const std::wstring& text, const PathSources& sources) {
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size() * sizeof(wchar_t), pugi::parse_default, pugi::encoding_wchar)) {
    return text;
  }
  pugi::xml_node root = document.child("scanconfig");
  if (!root) return text;
  while (pugi::xml_node old = root.child("source")) root.remove_child(old);
  while (pugi::xml_node old = root.child("pathwalk")) root.remove_child(old);
  // The loops above removed every earlier source and pathwalk, so the result holds exactly one of
  // each; the processes item comes before the paths, which keep the command line's order.
  pugi::xml_node source = root.append_child("source");
  if (sources.processes) source.append_child("item").append_attribute("type") = "processes";
  for (const std::string& path : sources.paths) {
    pugi::xml_node item = source.append_child("item");
    item.append_attribute("type") = "path";
    item.append_attribute("value") = escapedUtf8(path).c_str();
  }
  addPathWalk(root, sources);
  std::ostringstream out;
  // Written raw and without a declaration, then widened again, so the original layout and any
  // declaration are not kept.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return pugi::as_wide(out.str());
}

}  // namespace ScanConfiguration
