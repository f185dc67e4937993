#pragma once

#include "errorlog/ErrorLogRecord.h"

#include <string>
#include <vector>

namespace kzr {

// Statuses of the error-log operations. -1 and -2 are those of an error-log file load.
inline constexpr int errorLogOk = 0;
inline constexpr int errorLogMissing = -1;  // "Errorlog missing"
inline constexpr int errorLogNotValid = -2; // "Errorlog not valid"
// The sensor description file is missing or cannot be read.
// The window shows "Config files are missing. \nPlease reinstall application!".
inline constexpr int errorLogConfigMissing = -3;
// The identified sensor's node ID, item or serial number is no number (the item and serial
// number stay empty when the sensor refused the access code): nothing was read.
inline constexpr int errorLogSensorNotIdentified = -4;
// The sensor did not hand over its whole log memory (it stopped answering, or the line failed
// the driver's attempts at one request): no records, and rawLogBytes, "logoutput.bin" and the
// file image in errorLog are left as the last read that succeeded made them.
inline constexpr int errorLogReadFailed = -5;
// The sensor description file has no section for the identified sensor: nothing was read.
inline constexpr int errorLogSensorNotDescribed = -6;
// The sensor's section lacks a key, or holds a value that is no number or out of range (the log
// area from "virtaddr" on reaches past 0xFFFF, for one): nothing was read.
inline constexpr int errorLogDescriptionDamaged = -7;

// The raw dump of the last log read, in the working directory.
inline constexpr const char *rawLogDumpPath = "logoutput.bin";

// The section of the sensor description file for sensorIdentity->uid; empty when none matches
// or the file cannot be read.
std::string findClosestUi();

// Fills logLayout and the four log values from the sensor description file, the sensor family
// and the identity. Returns errorLogOk, errorLogConfigMissing, errorLogSensorNotDescribed,
// errorLogDescriptionDamaged or errorLogSensorNotIdentified; on failure the layout and the
// values keep what they held, and a diagnostic line says why.
int loadLogLayout();

// Reads the identified sensor's log memory, dumps it to "logoutput.bin", builds the file image
// in errorLog and returns its records. `status` (when given) receives errorLogOk, or a status
// of loadLogLayout with no records and nothing read, or errorLogReadFailed with no records and
// nothing replaced.
std::vector<ErrorLogRecord> readErrorLog(int *status = nullptr);

// Loads an error-log file into errorLog and returns its records; `status` receives 0, -1 or -2.
std::vector<ErrorLogRecord> loadErrorLogFile(const std::string &path, int *status);

// Writes the file image held by errorLog (".qel" appended unless the path ends in it). True
// when every byte was written; the window may ignore it.
bool saveErrorLog(const std::string &path);

} // namespace kzr
