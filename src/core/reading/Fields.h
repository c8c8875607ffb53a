#pragma once
// The one table of what a reading holds: every output (the dashboard's labels, status and watch, the MQTT
// state and its Home Assistant discovery, the VictoriaMetrics lines, the CSV columns, the history's SQL)
// takes a quantity's key, label, unit, scale and decimals from here, so one quantity has one name and
// one unit everywhere. A new output reads this table; it never derives a value of its own.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ambrevo {

// In the order the JSON outputs list them.
enum class Field : uint8_t {
    BatteryVoltage,
    SolarVoltage,
    SolarCurrent,
    SolarPower,
    WindVoltage,
    WindCurrent,
    WindPower,
    LoadCurrent,
    LoadPower,
    RotorSpeed,
    State,
    Output1,
    Output2,
    BatteryLevel,
    ChargeCurrent, // solar + wind: what the dashboard's battery row shows
    ChargePower,
    BatteryCurrent, // charge less load, signed: positive while the battery charges
    BatteryPower,
    SolarEnergy,
    WindEnergy,
    ChargeEnergy,
    LoadEnergy,
    BatteryEnergyIn,
    BatteryEnergyOut,
};
inline constexpr int kReadingFieldCount = 24;

enum class ValueKind : uint8_t {
    Measure, // an exact count of 10^-decimals units, from one answer
    Energy,  // a run's counter in Wh (a double: it sums 0.2 s shares of a power)
    State,   // the state code: a word, or none for a code without one
    Switch,  // a load output: on exactly when its code is 2
};

struct FieldSpec {
    Field field;
    ValueKind kind;
    const char* key;   // the quantity's name in every output: JSON, VictoriaMetrics, Home Assistant ids
    const char* label; // for people: Home Assistant's entity name, the history chart's lanes
    const char* unit;  // "" for none
    int decimals;      // Measure: the value is count / 10^decimals; Energy: decimals written
    int shownDecimals; // on the dashboard and in the status text (rounded half up)
    // The count as an SQL expression over the stored columns of NONAME; nullptr when the stored rows do
    // not hold it (the state, the outputs, the level, the run's counters).
    const char* sql;
    // Home Assistant: device class, state class and the entity id's last part ("" for none).
    const char* haDeviceClass;
    const char* haStateClass;
    const char* haObject;
    // A key this quantity was published under before, written beside the new one for one release.
    const char* oldKey;
};

std::span<const FieldSpec, kReadingFieldCount> FieldTable();
const FieldSpec& Spec(Field field);

// The series VictoriaMetrics makes of a field written under the measurement "ambrevo".
std::string VictoriaMetricsSeries(Field field);

// A label with its unit, "Solar power (W)": the history chart's lanes.
std::string LabelWithUnit(Field field);

// The field's count as SQL over NONAME's columns with each column name prefixed ("NEW." in a trigger).
// Empty for a field the stored rows do not hold.
std::string SqlCount(Field field, std::string_view prefix = "");
// The field's value in its unit, as SQL giving a real: the count divided by 10^decimals.
std::string SqlValue(Field field, std::string_view prefix = "");

// The columns of the CSV export and its workbook after "Date Time", in order, with the headers users'
// spreadsheets know them by. The three energies are those of the exported rows, in kWh.
struct CsvColumn {
    Field field;
    const char* header;
};
inline constexpr std::array<CsvColumn, 15> kCsvColumns = {{
    {Field::BatteryVoltage, "Battery Voltage(V)"},
    {Field::ChargeCurrent, "Total Charge Current(A)"},
    {Field::ChargePower, "Total Charge Power(W)"},
    {Field::SolarVoltage, "Solar Voltage(V)"},
    {Field::SolarCurrent, "Solar Charge Current(A)"},
    {Field::SolarPower, "Solar Charge Power(W)"},
    {Field::WindVoltage, "Wind Voltage(V)"},
    {Field::WindCurrent, "Wind Charge Current(A)"},
    {Field::WindPower, "Wind Charge Power(W)"},
    {Field::RotorSpeed, "Wind Rotate Speed(RPM)"},
    {Field::LoadCurrent, "Output Current(A)"},
    {Field::LoadPower, "Output Power(W)"},
    {Field::SolarEnergy, "Solar Energy(kWh)"},
    {Field::WindEnergy, "Wind Energy(kWh)"},
    {Field::ChargeEnergy, "Total Energy(kWh)"},
}};

// A count of 10^-decimals units as an exact decimal number: (125, 1) -> "12.5", (-3, 2) -> "-0.03",
// (7, 0) -> "7".
std::string DecimalText(int64_t count, int decimals);
// The same count shown with fewer decimals, a decimal halfway value rounded upwards:
// (125, 2, 1) -> "1.3". Printing the double would round binary ties to even.
std::string ShownDecimalText(int64_t count, int decimals, int shown);

} // namespace ambrevo
