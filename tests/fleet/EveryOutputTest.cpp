// Every output shows one quantity under one key, in one unit, with one value: a table of live blocks
// goes through the dashboard's labels, status and watch, the MQTT state and its discovery, the
// VictoriaMetrics line, the stored row with its CSV columns and the history's summaries, and each
// number is held to the value worked out here from the raw fields.
#include "JsonValue.h"
#include "core/monitor/LiveUpdate.h"
#include "core/reading/Fields.h"
#include "core/report/HistorySummary.h"
#include "core/store/HistoryQuery.h"
#include "core/store/SampleStore.h"
#include "headless/fleet/LineProtocol.h"
#include "headless/fleet/MqttPayloads.h"
#include "headless/service/LiveStatus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <iterator>
#include <sstream>

using namespace ambrevo;
using ambrevo::testing::JsonReader;
using ambrevo::testing::JsonValue;

namespace {

struct Block {
    const char* what;
    LiveFields f;
};

LiveFields Fields(int vbat, int vsolar, int isolar, int vwind, int iwind, int nrotate, int iout, int state,
                  int level) {
    LiveFields f;
    f.vbat = vbat, f.vsolar = vsolar, f.isolar = isolar, f.vwind = vwind, f.iwind = iwind;
    f.nrotate = nrotate, f.iout = iout, f.statecode = state, f.batlevel = level, f.out1code = 2, f.out2code = 1;
    return f;
}

const Block kLiveBlocks[] = {
    {"a sunny noon", Fields(136, 182, 54, 0, 0, 0, 0, 2, 96)},
    {"a windy night with the lamp on", Fields(124, 3, 0, 287, 31, 610, 42, 0, 61)},
    {"the lamp on an empty battery", Fields(110, 0, 0, 0, 0, 0, 70, 1, 3)},
    {"halfway values: 2.25 W and 0.05 A", Fields(45, 177, 40, 1638, 1023, 4095, 5, 3, 127)},
    {"the largest fields the block holds", Fields(16383, 16383, 1023, 16383, 1023, 4095, 1023, 7, 127)},
    {"all zero", Fields(0, 0, 0, 0, 0, 0, 0, 0, 0)},
};

// The quantities worked out from the raw fields, as a user would by hand.
std::map<Field, double> Expected(const LiveFields& f) {
    const double v = f.vbat / 10.0, solar = f.isolar / 10.0, wind = f.iwind / 10.0, load = f.iout / 10.0;
    return {
        {Field::BatteryVoltage, v},
        {Field::SolarVoltage, f.vsolar / 10.0},
        {Field::SolarCurrent, solar},
        {Field::SolarPower, v * solar},
        {Field::WindVoltage, f.vwind / 10.0},
        {Field::WindCurrent, wind},
        {Field::WindPower, v * wind},
        {Field::LoadCurrent, load},
        {Field::LoadPower, v * load},
        {Field::RotorSpeed, double(f.nrotate)},
        {Field::BatteryLevel, double(std::min(f.batlevel, 100))},
        {Field::ChargeCurrent, solar + wind},
        {Field::ChargePower, v * (solar + wind)},
        {Field::BatteryCurrent, solar + wind - load},
        {Field::BatteryPower, v * (solar + wind - load)},
    };
}

// A number shown with `decimals` decimals stands for the expected value.
void ExpectShown(double shown, double expected, int decimals, const std::string& where) {
    EXPECT_LE(std::fabs(shown - expected), 0.5 * std::pow(10.0, -decimals) + 1e-9) << where;
}

void ExpectExact(double got, double expected, const std::string& where) {
    EXPECT_NEAR(got, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << where;
}

// "key=value,key=value" of a line protocol line's field set.
std::map<std::string, double> LineFields(const std::string& line) {
    std::map<std::string, double> out;
    const size_t start = line.find(' ') + 1;
    std::istringstream fields(line.substr(start, line.rfind(' ') - start));
    for (std::string kv; std::getline(fields, kv, ',');)
        out[kv.substr(0, kv.find('='))] = std::stod(kv.substr(kv.find('=') + 1));
    return out;
}

// The watch line as (number, unit) pairs in order: "battery 12.5 V 87%  solar 18.0 V ..." .
std::vector<std::pair<double, std::string>> NumbersWithUnits(const std::string& line) {
    std::vector<std::pair<double, std::string>> out;
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    for (size_t i = 0; i < w.size(); ++i) {
        char* end = nullptr;
        const double value = std::strtod(w[i].c_str(), &end);
        if (end == w[i].c_str())
            continue;
        if (*end) // a unit written onto the number: "87%"
            out.push_back({value, end});
        else if (i + 1 < w.size())
            out.push_back({value, w[++i]});
    }
    return out;
}

} // namespace

TEST(EveryOutput, ShowsEachQuantityWithTheSameKeyUnitAndValue) {
    setenv("TZ", "UTC", 1);
    tzset();
    test::TempDir dir;
    SampleStore store(dir.File("data.db"));
    ASSERT_TRUE(store.OpenSampleDb());
    ASSERT_TRUE(report::InstallSummaries(store.Connection()));

    // Every entity Home Assistant is told of, by the key its value template reads.
    std::map<std::string, JsonValue> entityOf;
    for (const fleet::MqttMessage& m : fleet::DiscoveryMessages({"pole", "Pole", "Controller", "1"}, "ha", false)) {
        if (m.payload.empty())
            continue;
        const auto config = JsonReader::Parse(m.payload);
        ASSERT_TRUE(config) << m.payload;
        const std::string t = config->Has("value_template") ? (*config)["value_template"].text : "";
        if (const size_t at = t.find("value_json."); at != std::string::npos)
            entityOf[t.substr(at + 11, t.find_first_of(" }", at + 11) - at - 11)] = *config;
    }

    const int64_t t0 = 1'767'225'600; // a minute's first second, so each block has a summary row of its own
    for (size_t i = 0; i < std::size(kLiveBlocks); ++i) {
        const Block& b = kLiveBlocks[i];
        SCOPED_TRACE(b.what);
        const int64_t second = t0 + 60 * int64_t(i);
        LiveUpdate update;
        const LiveUpdateResult r =
            update.Apply(EncodeLiveBlock(b.f), second, /*storable=*/true, /*dialogVisible=*/false, second * 1000);
        ASSERT_TRUE(r.sample);
        const std::map<Field, double> expected = Expected(b.f);

        const auto status = JsonReader::Parse(service::LiveStatusJson(r.reading));
        const auto state = JsonReader::Parse(fleet::StateJson(r.reading));
        ASSERT_TRUE(status && state);
        const std::map<std::string, double> line = LineFields(fleet::LineProtocolLine(*r.sample, "pole"));
        ASSERT_TRUE(store.InsertSample(*r.sample));

        for (const auto& [field, value] : expected) {
            const FieldSpec& s = Spec(field);
            SCOPED_TRACE(s.key);
            ExpectExact((*status)[s.key].number, value, "status --json");
            ExpectExact((*state)[s.key].number, value, "MQTT state");
            ASSERT_TRUE(entityOf.count(s.key)) << "no Home Assistant entity";
            const JsonValue& entity = entityOf[s.key];
            EXPECT_EQ(entity.Has("unit_of_measurement") ? entity["unit_of_measurement"].text : "", s.unit);
            EXPECT_EQ(entity["name"].text, s.label);
            if (s.sql) { // what the stored rows hold
                ASSERT_TRUE(line.count(s.key)) << "not forwarded to VictoriaMetrics";
                ExpectExact(line.at(s.key), value, "VictoriaMetrics");
            }
        }

        // The dashboard's numbers, rounded as shown.
        const std::pair<LiveLabel, Field> dashboard[] = {
            {LiveLabel::BatteryVoltage, Field::BatteryVoltage}, {LiveLabel::LoadVoltage, Field::BatteryVoltage},
            {LiveLabel::SolarVoltage, Field::SolarVoltage},     {LiveLabel::SolarCurrent, Field::SolarCurrent},
            {LiveLabel::SolarPower, Field::SolarPower},         {LiveLabel::WindVoltage, Field::WindVoltage},
            {LiveLabel::WindCurrent, Field::WindCurrent},       {LiveLabel::WindPower, Field::WindPower},
            {LiveLabel::BatteryCurrent, Field::ChargeCurrent},  {LiveLabel::BatteryPower, Field::ChargePower},
            {LiveLabel::RotorSpeed, Field::RotorSpeed},         {LiveLabel::LoadCurrent, Field::LoadCurrent},
            {LiveLabel::LoadPower, Field::LoadPower},
        };
        for (const auto& [label, field] : dashboard)
            for (const LabelText& t : r.labels)
                if (t.label == label)
                    ExpectShown(std::stod(t.text), expected.at(field), Spec(field).shownDecimals,
                                std::string("dashboard ") + Spec(field).key);

        // The watch line: each number with the table's unit.
        const Field watched[] = {Field::BatteryVoltage, Field::BatteryLevel, Field::SolarVoltage, Field::SolarCurrent,
                                 Field::SolarPower,     Field::WindVoltage,  Field::WindCurrent,  Field::WindPower,
                                 Field::RotorSpeed,     Field::LoadCurrent,  Field::LoadPower};
        const std::string watch = service::LiveStatusLine(r.reading);
        // Up to the state ("NORMAL", "code 7") and the outputs, which have no unit.
        const auto numbers = NumbersWithUnits(watch.substr(0, watch.find("  " + ShownText(r.reading, Field::State))));
        ASSERT_EQ(numbers.size(), std::size(watched)) << watch;
        for (size_t k = 0; k < numbers.size(); ++k) {
            const FieldSpec& s = Spec(watched[k]);
            ExpectShown(numbers[k].first, expected.at(watched[k]), s.shownDecimals, std::string("watch ") + s.key);
            EXPECT_EQ(numbers[k].second, s.unit) << "watch " << s.key;
        }
    }

    // The stored rows as the export reads them: the CSV's columns in order.
    HistoryQuery query(store.Connection());
    ASSERT_TRUE(query.Start(t0, t0 + 3600));
    HistoryRow row;
    for (size_t i = 0; i < std::size(kLiveBlocks); ++i) {
        SCOPED_TRACE(kLiveBlocks[i].what);
        ASSERT_TRUE(query.Next(row));
        const std::map<Field, double> expected = Expected(kLiveBlocks[i].f);
        for (size_t c = 0; c < 12; ++c)
            ExpectExact(row.values[c], expected.at(kCsvColumns[c].field), kCsvColumns[c].header);
    }

    // The minute summaries the history chart draws: one sample each, so min = max = sum.
    for (int q = 0; q < report::kQuantityCount; ++q) {
        const auto quantity = report::Quantity(q);
        const std::string column(report::QuantityColumn(quantity));
        const std::string sql = "SELECT " + column + "_sum FROM NONAME_MIN ORDER BY t";
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(store.Connection(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        for (size_t i = 0; i < std::size(kLiveBlocks); ++i) {
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            const Field field = report::QuantityField(quantity);
            ExpectExact(double(sqlite3_column_int64(st, 0)) * report::QuantityScale(quantity),
                        Expected(kLiveBlocks[i].f).at(field), std::string("summary ") + column);
        }
        sqlite3_finalize(st);
    }
    unsetenv("TZ");
    tzset();
}

TEST(EveryOutput, TheExportsRowQueryAsksForTheTablesColumns) {
    // The query's text stays as users' tools know it; its columns must still be the table's.
    const std::string sql(RowColumnsSql());
    ASSERT_TRUE(sql.starts_with("SELECT RealTime,") && sql.ends_with(" FROM NONAME "));
    const std::string list = sql.substr(16, sql.size() - 16 - 12);
    std::vector<std::string> columns(1);
    int depth = 0;
    for (const char c : list) {
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ',' && depth == 0)
            columns.emplace_back();
        else if (c != ' ')
            columns.back() += c;
    }
    ASSERT_EQ(columns.size(), 12u);
    for (size_t c = 0; c < columns.size(); ++c)
        EXPECT_EQ(columns[c], SqlValue(kCsvColumns[c].field)) << kCsvColumns[c].header;
}

TEST(EveryOutput, ARenamedKeyIsStillWrittenBesideItsNewOne) {
    EnergyTotals energy;
    energy.charge = 12.3456;
    const auto state = JsonReader::Parse(fleet::StateJson(MakeReading({}, 0, 0, &energy)));
    ASSERT_TRUE(state);
    for (const FieldSpec& s : FieldTable())
        if (s.oldKey) {
            ASSERT_TRUE(state->Has(s.oldKey)) << s.oldKey;
            EXPECT_EQ((*state)[s.oldKey].number, (*state)[s.key].number) << s.oldKey;
        }
    EXPECT_EQ((*state)["charge_energy_wh"].number, 12.346);
}
