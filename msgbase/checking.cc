/*
 * Goes between names and rows of the format table: an identifier's first character picks the row
 * whose inspect fills the report, and a plain path is offered to the rows' recognisers to get an
 * identifier.
 */
#include "msgbase/checking.h"

namespace tavrino {

InspectOutcome inspectBase(Host& host, const ShortText& identifier, InspectReport& report) {
  report = InspectReport{};
  const MessageBaseFormat* format = identifier.empty() ? nullptr : messageBaseFormat(identifier[0]);
  if (format == nullptr) return InspectOutcome::kUnknownFormat;
  format->inspect(host, identifier.substr(1), report);
  // Tested before the findings, because a walk that broke off may already have added some.
  if (!report.unreadable.empty()) return InspectOutcome::kUnreadable;
  return report.findings.empty() ? InspectOutcome::kClean : InspectOutcome::kInconsistent;
}

bool identifierForPath(Host& host, const std::string& given, ShortText& identifier) {
  // "base//" becomes "base", while "/" alone keeps its one character.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  // Two passes, so that a row taking any directory cannot win over a more specific one, wherever
  // it stands in the table.
  for (const bool anyDirectory : {false, true}) {
    for (const MessageBaseFormat& format : messageBaseFormats()) {
      if (format.recognise != nullptr && format.anyDirectory == anyDirectory &&
          format.recognise(host, format, path, identifier)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace tavrino
