#pragma once
// CVxAVScanResultXML: the ScanResults report of one scan, built from the
// kernel's result records. The complete report has one scannedItem per record;
// the detections report keeps only the items that were scanned and infected.
//
//   <?xml version="1.0" encoding="utf-16"?><ScanResults version="1.0" [objectsNotQueued=".."]
//                                                       [processesNotListed=".."]>
//     <scannedItem itemType=".." itemSize=".." itemName=".." IsScanned=".." .../>
//   </ScanResults>
//
// objectsNotQueued, present only when not 0, counts the objects the sources
// offered past the configuration's limit, which the scan never looked at;
// processesNotListed, likewise, the processes whose modules could not be listed.
//
// Items are ordered by object name (then by record identity), so that the same
// records always give the same text. Names are written as VxXmlText describes:
// characters that XML cannot carry, such as undecodable bytes of a file name,
// appear as U+FFFD.
//
// The report is a wide string; its declaration names UTF-16, the form in which
// it leaves the process.
//
// Thread-safety: none of its own; one thread builds and reads a report.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/IVxAVScanResultXML.h"

class CVxAVScanResultXML : public IVxAVScanResultXML {
 public:
  // The detections filter loads reports of at most this size (UTF-8 bytes); a
  // report of the largest scan with long paths stays well below it.
  static constexpr std::size_t kMaxReportBytes = 512u * 1024u * 1024u;

  static std::shared_ptr<CVxAVScanResultXML> create();

  // Keeps the records, in report order, for the reports asked of it.
  VxNAResult<> setResults(const VxScanObjectResultSet& results) override;
  void setObjectsNotQueued(std::uint64_t count) override { objectsNotQueued_ = count; }
  void setProcessesNotListed(std::uint32_t count) override { processesNotListed_ = count; }
  // Complete report: always ok (empty before setResults). Detections report:
  // fails with 87 before setResults. Either fails with 1627 when it cannot be
  // built. Each report is written from the records when asked: the detections
  // report of a scan of a million files is a few items, and is never cut out of
  // the complete one.
  VxNAResult<> getXML(std::wstring& xml, bool complete) override;
  // As getXML; a taken complete report also lets go of the records, after which
  // getXML finds the complete report empty.
  VxNAResult<> takeXML(std::wstring& xml, bool complete) override;
  // The detections report of a complete report text: what getXML(false) gives
  // for the records that getXML(true) shows.
  static VxNAResult<std::wstring> filterDetections(const std::wstring& completeReport);

  using Records = std::vector<std::shared_ptr<const CVxScanObjectResult>>;

 private:
  VxNAResult<std::wstring> buildReport(bool complete) const;

  std::optional<Records> records_;
  std::uint64_t objectsNotQueued_ = 0;
  std::uint32_t processesNotListed_ = 0;
};
