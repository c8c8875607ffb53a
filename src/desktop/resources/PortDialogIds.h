#pragma once
// Control ids of the port dialog (2134), "SerialPort Setting".

namespace ambrevo::res {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdPortList = 1055;
constexpr int kIdBaudList = 1056;

} // namespace ambrevo::res
