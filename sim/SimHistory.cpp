#include "SimHistory.h"

#include "SimPlant.h"
#include "core/common/SqliteError.h"
#include "core/store/SampleStore.h"

#include <sqlite3.h>

#include <ctime>

namespace ambrevo::sim {

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kDusk = 18 * 3600, kDawn = 6 * 3600;

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

Result<std::vector<NightTruth>> WriteHistory(const std::string& path, const HistoryOptions& o) {
    SampleStore store(path);
    if (Status opened = store.OpenSampleDb(); !opened)
        return opened.error();
    sqlite3* db = store.Connection();
    sqlite3_stmt* st = nullptr;
    if (!Exec(db, "BEGIN") ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO NONAME(RealTime,vbat,vsolar,isolar,vwind,iwind,nrotate,iout)"
                           " VALUES(?,?,?,?,?,?,?,?)",
                           -1, &st, nullptr) != SQLITE_OK)
        return SqliteError(db, "writing history into " + path);

    std::vector<NightTruth> truth(o.days);
    for (int i = 0; i < o.days; ++i) {
        truth[i].dusk = o.startMidnight + i * kDay + kDusk;
        truth[i].dawn = o.startMidnight + (i + 1) * kDay + kDawn;
    }

    SimPlant plant(o.seed, 0.0);
    plant.faults.capacityAh = o.batteryAh;
    const int64_t total = int64_t(o.days) * kDay + 12 * 3600;
    const int64_t last = o.notAfter ? o.notAfter : static_cast<int64_t>(std::time(nullptr));
    bool ok = true;
    for (int64_t k = 0; k < total && ok && o.startMidnight + k <= last; ++k) {
        const int64_t day = k / kDay, tod = k % kDay;
        // The night that a moment belongs to for the faults: from noon to noon.
        const int night = static_cast<int>(tod >= 12 * 3600 ? day : day - 1);
        if (tod == 17 * 3600 && (!o.batteryAh || o.cutOffs.count(night))) {
            // A healthy battery every evening, so that only the planned nights go flat.
            plant.SetStateOfCharge(o.cutOffs.count(night) ? 0.30 : 0.8);
            plant.windOverride = o.cutOffs.count(night) ? std::optional<double>(0.0) : std::nullopt;
        }
        if (tod == 12 * 3600) {
            plant.faults.lampFailed = o.lampFails.count(night) > 0;
            plant.windOverride.reset();
        }
        plant.faults.lampStuckOn =
            o.dayLamp.count(static_cast<int>(day)) && tod >= 10 * 3600 && tod < 11 * 3600;
        // A passing shadow every afternoon: the controller lights the lamp for
        // three minutes, which is neither a night nor a fault.
        plant.sunOverride =
            tod >= 15 * 3600 && tod < 15 * 3600 + 180 ? std::optional<double>(0.0) : std::nullopt;
        plant.Step(1.0);

        const int gapNight = static_cast<int>(day - 1);
        if (tod < 20 * 60 && day >= 1 && o.gaps.count(gapNight))
            continue;
        const LiveFields v = plant.Live();
        const int64_t t = o.startMidnight + k;
        const int values[7] = {v.vbat, v.vsolar, v.isolar, v.vwind, v.iwind, v.nrotate, v.iout};
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, t);
        for (int c = 0; c < 7; ++c)
            sqlite3_bind_int(st, c + 2, values[c]);
        ok = sqlite3_step(st) == SQLITE_DONE;
        if (v.iout >= 1 && night >= 0 && night < o.days && t >= truth[night].dusk && t < truth[night].dawn)
            ++truth[night].lampOnSeconds;
    }
    sqlite3_finalize(st);
    if (!ok || !Exec(db, "COMMIT")) {
        Error error = SqliteError(db, "writing history into " + path);
        Exec(db, "ROLLBACK");
        return error;
    }
    return truth;
}

} // namespace ambrevo::sim
