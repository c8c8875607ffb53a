#pragma once
// Stored rows as InfluxDB line protocol, the text VictoriaMetrics takes on /write.
#include "core/common/LiveSample.h"

#include <string>
#include <string_view>

namespace ambrevo::fleet {

// One line for one stored second: measurement "ambrevo" with a device tag, and one field per quantity of
// the field table that the stored columns give, under its key and in its decimals (VictoriaMetrics names
// each series measurement_field: ambrevo_battery_voltage_v ...). The timestamp is the row's second in
// nanoseconds, the protocol's default precision.
// The device must already be a valid id (IsValidDeviceId in MqttPayloads.h, the same id MQTT
// uses): it is written unescaped.
std::string LineProtocolLine(const LiveSample& row, std::string_view device);

} // namespace ambrevo::fleet
