#pragma once
#include "core/common/DeviceBlocks.h"

#include <array>
#include <cstdint>
#include <optional>

namespace ambrevo::sim {

// Deterministic random numbers (splitmix64): the same seed gives the same
// weather on every machine, which std:: distributions do not promise.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    double Uniform(); // [0, 1)
    double Gauss();   // mean 0, deviation 1

private:
    uint64_t state_;
};

// Settings of a new controller for a 12 V system with a 200 Ah battery.
SettingsBlocks FactorySettings();

// Field values of the settings blocks the plant acts on.
struct SettingsView {
    int maxLimitVoltage; // V
    bool windCharge;
    double peakCurrent; // A
    bool manualBrake;
    int peakRotate; // r/min
    bool mppt;
    int boostStartVoltage;    // V
    double lightOn, lightOff; // V
    bool solarCharge;
    struct Load {
        int mode;
        bool on;
        int delayOnHours, delayOffHours;
    } load[2];
    int capacityAh;
    double lowPoint, lowRecover, fullPoint, fullRecover;
};
SettingsView ViewOf(const SettingsBlocks& s);

// Faults of the installation (not of the controller's line) for
// demonstrations and for testing the night report against known answers.
struct PlantFaults {
    bool lampFailed = false;          // the lamps draw no current although their outputs are on
    bool lampStuckOn = false;         // load output 1 lights whatever the time of day
    std::optional<double> capacityAh; // a worn battery holding this much instead of its rating
};

// A small physical model of the plant: sun with clouds over a day, a gusty
// wind driving the rotor, a battery integrating charge minus load, and the
// controller's own decisions (state, brake, load outputs) from its settings.
// It advances in fixed steps of simulated time so a seed fixes the run.
class SimPlant {
public:
    static constexpr double kStepSeconds = 0.1;

    SimPlant(uint64_t seed, double timeOfDaySeconds);

    void Step() { Step(kStepSeconds); } // one kStepSeconds step
    // One step of dt seconds; steps of up to a few seconds keep the model
    // stable, so a month of history can be made in seconds.
    void Step(double dt);
    LiveFields Live() const;

    SettingsBlocks settings = FactorySettings();

    // Energy totals since the last "Clear Total Power", W.h.
    double solarWh = 0, windWh = 0, loadWh = 0;
    void ClearTotals() { solarWh = windWh = loadWh = 0; }

    // Operator overrides for demonstrations and tests.
    std::optional<double> sunOverride;  // 0..1 of full sun
    std::optional<double> windOverride; // m/s
    void SetStateOfCharge(double soc);
    PlantFaults faults;

    double TimeOfDay() const { return timeOfDay_; }
    double StateOfCharge() const { return soc_; }
    double WindSpeed() const { return windSpeed_; }
    bool IsNight() const { return night_; }

private:
    // The parts of one Step, in the order Step runs them.
    double StepSun(double dt); // the sun's strength 0..1
    void StepWind(double dt);
    void StepRotor(const SettingsView& v, double dt);
    void StepCharging(const SettingsView& v, double sun);
    void StepNight(const SettingsView& v, double dt);
    void UpdateLoads(const SettingsView& v, bool low);
    void StepBattery(const SettingsView& v, double dt);

    Rng rng_;
    double timeOfDay_;       // seconds since midnight
    double cloud_ = 0.8;     // fraction of sun getting through
    double windMean_ = 5.5;  // m/s, slowly wandering
    double windSpeed_ = 5.5; // m/s
    double gust_ = 0;        // m/s on top of the mean
    double rpm_ = 0;
    double soc_ = 0.7;
    double surface_ = 0; // V above the resting voltage
    double vbat_ = 12.6, vsolar_ = 0, isolar_ = 0, vwind_ = 0, iwind_ = 0, iout_ = 0;
    bool night_ = false;
    double nightSeconds_ = 0; // time since dusk
    bool low_ = false, full_ = false, brake_ = false;
    double brakeHold_ = 0;
    int outCode_[2] = {0, 0};
    double loadOnSeconds_[2] = {-1, -1};
};

} // namespace ambrevo::sim
