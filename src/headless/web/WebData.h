#pragma once
// What the web dashboard reads from data.db and asks of the controller, as HTTP answers: the history
// chart's columns, the night report, the CSV export (streamed) and the settings. Each call blocks (a
// query, a settings read): the web application runs them on its worker thread, never on the logger's
// loop or the server's threads. Errors are answered as {"error": "..."} with a fitting status.
#include "headless/service/ControllerAccess.h"
#include "headless/service/SettingsByName.h"
#include "headless/web/HttpServer.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambrevo::web {

// GET /api/history?from=UNIX&to=UNIX&width=PIXELS[&fields=key,key]
HttpResponse HistoryResponse(const std::string& dbPath, const HttpRequest& request);

// GET /api/nights?from=YYYY-MM-DD&to=YYYY-MM-DD: what `ambrevo-cli report --json` prints for the same
// days; csv: /api/nights.csv, what `report --csv` prints, as a download.
HttpResponse NightsResponse(const std::string& dbPath, const HttpRequest& request, bool csv);

// GET /api/export.csv?from=...&to=... (bounds as `ambrevo-cli export` takes them): the same bytes as
// `ambrevo-cli export --out -`, streamed. Either `stream` is set (with its headers) or `error` is the answer.
struct ExportStart {
    std::unique_ptr<HttpStream> stream;
    HttpHeaders headers; // Content-Disposition with the file name the command would choose
    HttpResponse error;
};
ExportStart StartExport(const std::string& dbPath, const HttpRequest& request);

// GET /api/settings: every setting read from the controller now, with the dialog's texts and units.
HttpResponse SettingsResponse(service::ControllerAccess& controller);
// POST /api/settings/preview (dryRun) and POST /api/settings: body {"changes": {"key": "value", ...},
// "force": false}, checked and written as `ambrevo-cli params set` does, then read back.
HttpResponse SettingsChangeResponse(service::ControllerAccess& controller, const std::string& body, bool dryRun);
// The parameters dialog's text for a setting ("Low.V Point(V)"), as the settings page shows it.
std::string SettingLabel(const service::SettingName& setting);
// The body {"changes": {"name": value, ...}, "force": bool}: the changes as "name=value" texts, read
// by the reader the MQTT settings topic uses, so both take values alike (numbers, words, true/false).
struct ChangeBody {
    std::vector<std::string> texts;
    bool force = false;
};
Result<ChangeBody> ParseChangeBody(std::string_view body);
// POST /api/commands/clear-energy
HttpResponse ClearEnergyResponse(service::ControllerAccess& controller);

// {"error": text} with `status`.
HttpResponse ErrorResponse(int status, const std::string& text);
// The status an error of the core stands for (BadInput 400, Timeout 504, Busy 503, ...).
int HttpStatusFor(const Error& error);

} // namespace ambrevo::web
