#include "cli/Report.h"

#include <nlohmann/json.hpp>

#include "platform/FileUtils.h"

namespace brisklume {

std::string ReportJson(const BatchResult& result, const PackReport* pack,
                       const std::vector<std::string>& unreadableFolders) {
  nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
  for (const PictureOutcome& o : result.outcomes) {
    nlohmann::ordered_json entry;
    entry["source"] = o.source;
    entry["output"] = o.output;
    entry["status"] = o.status == PictureStatus::Written   ? "written"
                      : o.status == PictureStatus::Skipped ? "skipped"
                                                           : "not done";
    entry["reason"] = o.reason;
    pictures.push_back(std::move(entry));
  }
  nlohmann::ordered_json report;
  report["written"] = result.written();
  report["skipped"] = result.skipped();
  if (result.stopped) report["not_done"] = result.notDone();
  report["seconds"] = result.seconds;
  report["pictures"] = std::move(pictures);
  if (!unreadableFolders.empty()) report["folders_skipped"] = unreadableFolders;
  if (pack) {
    nlohmann::ordered_json package;
    package["file"] = pack->target;
    package["status"] = pack->outcome.ok ? "written" : "failed";
    package["packed"] = pack->outcome.result.packed;
    package["error"] = pack->outcome.error;
    package["rescued_to"] = pack->outcome.rescuedTo;
    nlohmann::ordered_json left = nlohmann::ordered_json::array();
    for (const PackSkip& skip : pack->outcome.result.skipped)
      left.push_back({{"file", skip.file}, {"reason", skip.reason}});
    package["left_out"] = std::move(left);
    report["package"] = std::move(package);
  }
  // Paths need not be valid UTF-8; replace what is not rather than fail.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void WriteReport(const std::string& file, const BatchResult& result, const PackReport* pack,
                 const std::vector<std::string>& unreadableFolders) {
  const std::string text = ReportJson(result, pack, unreadableFolders);
  WriteFileAtomically(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace brisklume
