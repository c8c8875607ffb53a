#include "SimPlant.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace ambrevo::sim {
namespace {

int Raw(double value, double unit, int max) {
    return std::clamp(static_cast<int>(std::lround(value / unit)), 0, max);
}
constexpr double kDay = 24 * 3600.0;
// Per-load current drawn by a lamp at full power, A.
constexpr double kLampCurrent = 2.5;

} // namespace

uint64_t Rng::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Rng::Uniform() {
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

double Rng::Gauss() {
    const double u1 = std::max(Uniform(), 1e-300), u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

SettingsBlocks FactorySettings() {
    using F = SettingField;
    SettingsBlocks s;
    const std::pair<SettingField, uint32_t> values[] = {
        {F::MaxLimitVoltage, 30},         // V: dump above it
        {F::WindCharge, 1},               //
        {F::PeakLimitCurrent, 200},       // 20.0 A
        {F::ManualBrake, 0},              //
        {F::PeakLimitRotate, 60},         // 600 r/min
        {F::Mppt, 1},                     //
        {F::BoostStartVoltage, 8},        // V
        {F::AutoDumpTime, 10},            // min
        {F::MagneticPoles, 6},            //
        {F::LightControlOn, 50},          // lights on below 5.0 V
        {F::LightControlOff, 60},         // and off above 6.0 V
        {F::SolarCharge, 1},              //
        {F::Load1Mode, 1},                // load 1: dusk to dawn
        {F::Load1Switch, 1},              //
        {F::Load2Mode, 2},                // load 2: from dusk
        {F::Load2Switch, 1},              //
        {F::Load2DelayOff, 6},            // for 6 h
        {F::BatteryCapacity, 200},        // Ah; the voltages in 0.1 V:
        {F::LowVoltage, 108},             //
        {F::LowVoltageRecover, 123},      //
        {F::FullVoltage, 144},            //
        {F::FullVoltageRecover, 136},     //
        {F::FloatVoltage, 138},           //
        {F::OverloadProtect, 105},        //
        {F::OverloadProtectRecover, 120}, //
    };
    for (const auto& [field, value] : values)
        s.Set(field, value);
    return s;
}

SettingsView ViewOf(const SettingsBlocks& s) {
    using F = SettingField;
    SettingsView v{};
    v.maxLimitVoltage = static_cast<int>(s.Get(F::MaxLimitVoltage));
    v.windCharge = s.Get(F::WindCharge);
    v.peakCurrent = s.Get(F::PeakLimitCurrent) * 0.1;
    v.manualBrake = s.Get(F::ManualBrake);
    v.peakRotate = static_cast<int>(s.Get(F::PeakLimitRotate)) * 10;
    v.mppt = s.Get(F::Mppt);
    v.boostStartVoltage = static_cast<int>(s.Get(F::BoostStartVoltage));
    v.lightOn = s.Get(F::LightControlOn) * 0.1;
    v.lightOff = s.Get(F::LightControlOff) * 0.1;
    v.solarCharge = s.Get(F::SolarCharge);
    const SettingField loads[2][4] = {{F::Load1Mode, F::Load1Switch, F::Load1DelayOn, F::Load1DelayOff},
                                      {F::Load2Mode, F::Load2Switch, F::Load2DelayOn, F::Load2DelayOff}};
    for (int i = 0; i < 2; ++i)
        v.load[i] = {static_cast<int>(s.Get(loads[i][0])), s.Get(loads[i][1]) != 0,
                     static_cast<int>(s.Get(loads[i][2])), static_cast<int>(s.Get(loads[i][3]))};
    v.capacityAh = static_cast<int>(s.Get(F::BatteryCapacity));
    v.lowPoint = s.Get(F::LowVoltage) * 0.1;
    v.lowRecover = s.Get(F::LowVoltageRecover) * 0.1;
    v.fullPoint = s.Get(F::FullVoltage) * 0.1;
    v.fullRecover = s.Get(F::FullVoltageRecover) * 0.1;
    return v;
}

SimPlant::SimPlant(uint64_t seed, double timeOfDaySeconds)
    : rng_(seed), timeOfDay_(std::fmod(std::max(0.0, timeOfDaySeconds), kDay)) {
    soc_ = 0.55 + 0.3 * rng_.Uniform();
    cloud_ = 0.6 + 0.4 * rng_.Uniform();
    windMean_ = 4 + 3 * rng_.Uniform();
    windSpeed_ = windMean_;
    const SettingsView v = ViewOf(settings);
    rpm_ = v.peakRotate > 0 ? std::min(55 * windSpeed_, 0.8 * v.peakRotate) : 55 * windSpeed_;
}

void SimPlant::SetStateOfCharge(double soc) {
    soc_ = std::clamp(soc, 0.0, 1.0);
}

void SimPlant::Step(double dt) {
    const SettingsView v = ViewOf(settings);
    timeOfDay_ = std::fmod(timeOfDay_ + dt, kDay);
    // The order of the steps is the order of the random draws: a seed repeats a run.
    const double sun = StepSun(dt);
    StepWind(dt);
    StepRotor(v, dt);
    StepCharging(v, sun);
    StepNight(v, dt);
    UpdateLoads(v, low_);
    StepBattery(v, dt);
}

double SimPlant::StepSun(double dt) {
    // A half sine from 06:00 to 18:00 through clouds that drift over minutes.
    const double hour = timeOfDay_ / 3600.0;
    const double elevation = std::max(0.0, std::sin(std::numbers::pi * (hour - 6.0) / 12.0));
    cloud_ += (0.8 - cloud_) * dt / 600.0 + 0.15 * std::sqrt(dt / 600.0) * rng_.Gauss();
    cloud_ = std::clamp(cloud_, 0.1, 1.0);
    return sunOverride ? std::clamp(*sunOverride, 0.0, 1.0) : elevation * cloud_;
}

void SimPlant::StepWind(double dt) {
    // A slowly wandering mean with gusts arriving about every 90 s.
    windMean_ += (5.5 - windMean_) * dt / 1800.0 + 1.5 * std::sqrt(dt / 1800.0) * rng_.Gauss();
    windMean_ = std::clamp(windMean_, 0.0, 20.0);
    if (rng_.Uniform() < dt / 90.0)
        gust_ += 2.0 + 4.0 * rng_.Uniform();
    gust_ -= gust_ * dt / 8.0;
    const double turbulence = 0.6 * rng_.Gauss();
    windSpeed_ =
        windOverride ? std::max(0.0, *windOverride) : std::clamp(windMean_ + gust_ + turbulence, 0.0, 40.0);
}

void SimPlant::StepRotor(const SettingsView& v, double dt) {
    // The brake holds for a minute once the peak speed is exceeded.
    const double freeRpm = 55.0 * windSpeed_;
    if (v.manualBrake || (v.peakRotate > 0 && rpm_ > v.peakRotate)) {
        brake_ = true;
        brakeHold_ = 60.0;
    } else if (brake_) {
        brakeHold_ -= dt;
        if (brakeHold_ <= 0 && (v.peakRotate == 0 || freeRpm < 0.8 * v.peakRotate))
            brake_ = false;
    }
    const double targetRpm = brake_ ? 0.0 : freeRpm;
    rpm_ += (targetRpm - rpm_) * std::min(1.0, dt / (brake_ ? 2.0 : 4.0));
    rpm_ = std::max(0.0, rpm_);
}

void SimPlant::StepCharging(const SettingsView& v, double sun) {
    // Solar panel: open-circuit voltage rises quickly at dawn; charging pulls it down.
    const double voc =
        sun > 0 ? 21.6 * std::pow(std::min(1.0, sun * 20.0), 0.25) : 0.2 + 0.1 * rng_.Uniform();
    const bool canChargeSolar = v.solarCharge && !full_ && voc > vbat_ + 0.5;
    isolar_ = canChargeSolar ? std::max(0.0, 10.0 * sun * (1.0 + 0.02 * rng_.Gauss())) : 0.0;
    vsolar_ = canChargeSolar ? std::max(vbat_ + 0.6, (v.mppt ? 0.82 : 0.0) * voc) : voc;

    // Wind generator: voltage follows the rotor; a dump load holds it at the max limit.
    vwind_ = rpm_ * 0.045;
    if (v.maxLimitVoltage > 0)
        vwind_ = std::min(vwind_, static_cast<double>(v.maxLimitVoltage));
    iwind_ = 0;
    if (v.windCharge && !brake_ && !full_) {
        if (vwind_ > vbat_ + 1.0)
            iwind_ = (vwind_ - vbat_ - 1.0) * 1.2 * (v.mppt ? 1.15 : 1.0);
        else if (v.boostStartVoltage > 0 && vwind_ >= v.boostStartVoltage)
            iwind_ = (vwind_ - v.boostStartVoltage) * 0.3; // the boost converter charges from low wind
        iwind_ = std::min(iwind_, v.peakCurrent);
    }
}

void SimPlant::StepNight(const SettingsView& v, double dt) {
    // Night as the controller sees it: solar voltage against the light-control points.
    if (!night_ && vsolar_ < v.lightOn) {
        night_ = true;
        nightSeconds_ = 0;
    } else if (night_ && vsolar_ > v.lightOff) {
        night_ = false;
    }
    if (night_)
        nightSeconds_ += dt;
}

void SimPlant::StepBattery(const SettingsView& v, double dt) {
    // State of charge integrates the net current; the voltage follows the
    // charge, the current through its resistance, and climbs steeply when nearly full.
    const double capacity = faults.capacityAh ? std::max(1.0, *faults.capacityAh) : std::max(1, v.capacityAh);
    const double net = isolar_ + iwind_ - iout_;
    soc_ = std::clamp(soc_ + net * dt / 3600.0 / capacity, 0.0, 1.0);
    // A worn battery (a capacity fault) is the rated battery's plates holding
    // less: their resistance, and a voltage that reaches the low point as the
    // charge it holds runs out, so that it gives up what it holds before the
    // controller cuts the load, as a capacity test to the cut-off measures it.
    const bool worn = faults.capacityAh.has_value();
    const double ocv = worn ? v.lowPoint + (13.0 - v.lowPoint) * soc_ : 10.5 + 2.5 * soc_;
    const double resistanceAh = worn ? std::max(1, v.capacityAh) : capacity;
    // The surface charge builds and fades over minutes, so a full battery rests
    // above its full-recover point for a while after charging stops.
    const double surfaceTarget = net > 0 ? std::max(0.0, soc_ - 0.9) * 15.0 : 0.0;
    surface_ += (surfaceTarget - surface_) * std::min(1.0, dt / (surfaceTarget > surface_ ? 30.0 : 600.0));
    vbat_ = std::max(0.0, ocv + 0.02 * net * 100.0 / resistanceAh + surface_);

    if (!low_ && vbat_ < v.lowPoint)
        low_ = true;
    else if (low_ && vbat_ >= v.lowRecover)
        low_ = false;
    if (!full_ && v.fullPoint > 0 && vbat_ >= v.fullPoint)
        full_ = true;
    else if (full_ && vbat_ < v.fullRecover)
        full_ = false;

    solarWh += vbat_ * isolar_ * dt / 3600.0;
    windWh += vbat_ * iwind_ * dt / 3600.0;
    loadWh += vbat_ * iout_ * dt / 3600.0;
}

// Output codes: 0 off, 1 cut off by the low-battery protection, 2 on, 3 on dimmed (the "H" modes).
void SimPlant::UpdateLoads(const SettingsView& v, bool low) {
    iout_ = 0;
    for (int i = 0; i < 2; ++i) {
        const SettingsView::Load& l = v.load[i];
        const int mode = (l.mode >= 1 && l.mode <= 9) ? l.mode : 9;
        const bool dimmed = mode >= 5 && mode <= 8;
        const int base = dimmed ? mode - 4 : mode;
        const double onDelay = std::min(l.delayOnHours, 24) * 3600.0;
        const double offDelay = std::min(l.delayOffHours, 24) * 3600.0;
        bool wanted = false;
        switch (base) {
        case 1:
            wanted = night_;
            break;
        case 2:
            wanted = night_ && nightSeconds_ < offDelay;
            break;
        case 3:
            wanted = night_ && nightSeconds_ >= onDelay && nightSeconds_ < onDelay + offDelay;
            break;
        case 4:
            wanted = true;
            break;
        default:
            wanted = false;
            break;
        }
        if (i == 0 && faults.lampStuckOn)
            wanted = true;
        int code = 0;
        if (l.on && wanted)
            code = low ? 1 : (dimmed ? 3 : 2);
        outCode_[i] = code;
        if ((code == 2 || code == 3) && !faults.lampFailed)
            iout_ += kLampCurrent * (dimmed ? 0.5 : 1.0) * (1.0 + 0.01 * rng_.Gauss());
    }
}

LiveFields SimPlant::Live() const {
    const SettingsView v = ViewOf(settings);
    LiveFields out;
    out.vbat = Raw(vbat_, 0.1, 16383);
    out.vsolar = Raw(vsolar_, 0.1, 16383);
    out.vwind = Raw(vwind_, 0.1, 16383);
    out.isolar = Raw(isolar_, 0.1, 1023);
    out.iwind = Raw(iwind_, 0.1, 1023);
    out.iout = Raw(iout_, 0.1, 1023);
    out.nrotate = Raw(rpm_, 1, 4095);
    out.batlevel = Raw(soc_ * 100.0, 1, 100);
    out.statecode = brake_ ? 3 : low_ ? 1 : full_ ? 2 : 0;
    out.out1code = outCode_[0];
    out.out2code = outCode_[1];
    // With MPPT the tracker runs the boost converter, so its start voltage is not the
    // operator's to set; the dump timer only matters while the turbine charges.
    out.boostcode = v.mppt ? 1 : 0;
    out.dumpflag = v.windCharge ? 1 : 0;
    return out;
}

} // namespace ambrevo::sim
