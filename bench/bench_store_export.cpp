// Runs the history export on a given database and range, as the history
// dialog does, and reports how long it took.
//
//   bench_store_export <data.db> <start> <end> <out.csv> [repeat]
//       exports [start, end] to out.csv `repeat` times (default 1) and prints
//       rows, step and the fastest and median time of one export in ms
//   bench_store_export --query <start> <end>
//       prints the row query the export runs for that range (step 1)
//
// The workbook step is left out (a backend that does nothing): this measures
// the store, the query and the CSV writer.
#include "core/common/MessageSink.h"
#include "core/store/HistoryExport.h"
#include "core/store/HistoryQuery.h"
#include "core/store/SampleStore.h"
#include "core/store/SheetAutomation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ambrevo;

namespace {

struct NoWorkbook final : SheetAutomation {
    Status Run(const WorkbookPlan&, const CancelFlag&) override { return {}; }
};

struct PrintSink final : MessageSink {
    void ShowMessage(const std::string& text, const std::string&, Icon) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--query") == 0) {
        std::printf("%s\n", RowQueryText(1, std::atoll(argv[2]), std::atoll(argv[3])).c_str());
        return 0;
    }
    if (argc < 5) {
        std::fprintf(
            stderr, "usage: %s <data.db> <start> <end> <out.csv> [repeat]\n       %s --query <start> <end>\n",
            argv[0], argv[0]);
        return 2;
    }
    const long long start = std::atoll(argv[2]), end = std::atoll(argv[3]);
    const int repeat = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;

    SampleStore store(argv[1]);
    PrintSink sink;
    if (!OpenSampleStoreOrReport(store, sink))
        return 1;
    NoWorkbook workbook;
    std::vector<double> ms;
    ExportResult r;
    for (int i = 0; i < repeat; ++i) {
        std::remove(argv[4]); // the export never replaces a file: each run starts from none
        const auto t0 = std::chrono::steady_clock::now();
        r = ExportHistory(store.Path(), start, end, argv[4], workbook);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!r.status) {
            std::fprintf(stderr, "%s\n", r.status.error().userText.c_str());
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("rows %lld step %d min_ms %.3f median_ms %.3f\n", static_cast<long long>(r.rows), r.step,
                ms.front(), ms[ms.size() / 2]);
    return r.Exported() ? 0 : 3;
}
