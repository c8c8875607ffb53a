#include "SimPlant.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ambrevo::sim {
namespace {

uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void PutWord(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void PutLong(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}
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

SimSettings FactorySettings() {
    SimSettings s;
    PutWord(&s.wind[0], 30 | (1u << 10)); // max limit 30 V, wind charging on
    PutWord(&s.wind[2], 200);             // peak current 20.0 A, brake off
    PutWord(&s.wind[4], 60 | (1u << 10)); // peak rotate 600 r/min, MPPT on
    PutWord(&s.wind[6], 8);               // boost from 8 V
    s.wind[8] = 10;                       // auto dump 10 min
    s.wind[9] = 6;                        // 6 magnetic poles
    s.solar = {50, 60, 1};                // lights on below 5.0 V, off above 6.0 V, solar charging on
    PutWord(&s.load[0], 1 | (1u << 4));   // load 1: dusk to dawn, on
    PutWord(&s.load[2], 2 | (1u << 4) | (6u << 10)); // load 2: dusk plus 6 h, on
    const unsigned battery[8] = {200, 108, 123, 144, 136, 138, 105, 120};
    for (int i = 0; i < 8; ++i)
        PutWord(&s.battery[2 * i], battery[i]);
    return s;
}

SettingsView ViewOf(const SimSettings& s) {
    SettingsView v{};
    const uint16_t w0 = Word(&s.wind[0]), w2 = Word(&s.wind[2]), w4 = Word(&s.wind[4]), w6 = Word(&s.wind[6]);
    v.maxLimitVoltage = w0 & 0x3FF;
    v.windCharge = (w0 >> 10) & 1;
    v.peakCurrent = (w2 & 0x3FF) * 0.1;
    v.manualBrake = (w2 >> 10) & 1;
    v.peakRotate = (w4 & 0x3FF) * 10;
    v.mppt = (w4 >> 10) & 1;
    v.boostStartVoltage = w6 & 0x3FF;
    v.lightOn = s.solar[0] * 0.1;
    v.lightOff = s.solar[1] * 0.1;
    v.solarCharge = s.solar[2] & 1;
    for (int i = 0; i < 2; ++i) {
        const uint16_t w = Word(&s.load[2 * i]);
        v.load[i] = {w & 0xF, static_cast<bool>((w >> 4) & 1), (w >> 5) & 0x1F, (w >> 10) & 0x1F};
    }
    v.capacityAh = Word(&s.battery[0]);
    v.lowPoint = Word(&s.battery[2]) * 0.1;
    v.lowRecover = Word(&s.battery[4]) * 0.1;
    v.fullPoint = Word(&s.battery[6]) * 0.1;
    v.fullRecover = Word(&s.battery[8]) * 0.1;
    return v;
}

std::array<uint8_t, 14> PackLiveBlock(const LiveValues& v) {
    std::array<uint8_t, 14> b{};
    PutWord(&b[0], (v.vbat & 0x3FFF) | ((v.out1code & 3) << 14));
    PutWord(&b[2], (v.vsolar & 0x3FFF) | ((v.out2code & 3) << 14));
    PutWord(&b[4], (v.vwind & 0x3FFF) | ((v.boostcode & 3) << 14));
    PutLong(&b[6], static_cast<uint32_t>(v.iwind & 0x3FF) | (static_cast<uint32_t>(v.iout & 0x3FF) << 10) |
                       (static_cast<uint32_t>(v.nrotate & 0xFFF) << 20));
    PutLong(&b[10], static_cast<uint32_t>(v.isolar & 0x3FF) |
                        (static_cast<uint32_t>(v.batlevel & 0x7F) << 20) |
                        (static_cast<uint32_t>(v.statecode & 7) << 27) |
                        (static_cast<uint32_t>(v.dumpflag & 1) << 31));
    return b;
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

    // Sun: a half sine from 06:00 to 18:00 through clouds that drift over minutes.
    const double hour = timeOfDay_ / 3600.0;
    const double elevation = std::max(0.0, std::sin(std::numbers::pi * (hour - 6.0) / 12.0));
    cloud_ += (0.8 - cloud_) * dt / 600.0 + 0.15 * std::sqrt(dt / 600.0) * rng_.Gauss();
    cloud_ = std::clamp(cloud_, 0.1, 1.0);
    const double sun = sunOverride ? std::clamp(*sunOverride, 0.0, 1.0) : elevation * cloud_;

    // Wind: a slowly wandering mean with gusts arriving about every 90 s.
    windMean_ += (5.5 - windMean_) * dt / 1800.0 + 1.5 * std::sqrt(dt / 1800.0) * rng_.Gauss();
    windMean_ = std::clamp(windMean_, 0.0, 20.0);
    if (rng_.Uniform() < dt / 90.0)
        gust_ += 2.0 + 4.0 * rng_.Uniform();
    gust_ -= gust_ * dt / 8.0;
    const double turbulence = 0.6 * rng_.Gauss();
    windSpeed_ =
        windOverride ? std::max(0.0, *windOverride) : std::clamp(windMean_ + gust_ + turbulence, 0.0, 40.0);

    // Rotor and brake: the brake holds for a minute once the peak speed is exceeded.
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

    // Night as the controller sees it: solar voltage against the light-control points.
    if (!night_ && vsolar_ < v.lightOn) {
        night_ = true;
        nightSeconds_ = 0;
    } else if (night_ && vsolar_ > v.lightOff) {
        night_ = false;
    }
    if (night_)
        nightSeconds_ += dt;

    UpdateLoads(v, low_);

    // Battery: state of charge integrates the net current; the voltage follows
    // the charge, the current through its resistance, and climbs steeply when nearly full.
    const double capacity = faults.capacityAh ? std::max(1.0, *faults.capacityAh) : std::max(1, v.capacityAh);
    const double net = isolar_ + iwind_ - iout_;
    soc_ = std::clamp(soc_ + net * dt / 3600.0 / capacity, 0.0, 1.0);
    const double ocv = 10.5 + 2.5 * soc_;
    // The surface charge builds and fades over minutes, so a full battery rests
    // above its full-recover point for a while after charging stops.
    const double surfaceTarget = net > 0 ? std::max(0.0, soc_ - 0.9) * 15.0 : 0.0;
    surface_ += (surfaceTarget - surface_) * std::min(1.0, dt / (surfaceTarget > surface_ ? 30.0 : 600.0));
    vbat_ = std::max(0.0, ocv + 0.02 * net * 100.0 / capacity + surface_);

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

LiveValues SimPlant::Live() const {
    const SettingsView v = ViewOf(settings);
    LiveValues out;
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
