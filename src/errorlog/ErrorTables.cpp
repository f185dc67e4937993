/*
 * Supplies the German error names and their display units as two parallel tables, where the entry
 * at position n - 1 belongs to error number n. The decoder checks error numbers against the name
 * table's size, and ErrorLogRecord looks up a row's name and unit only when the row is shown. The
 * names are compile-time literals, so views into them stay valid for the whole process. The unit
 * table is built once, on its first use.
 */
#include "errorlog/ErrorTables.h"

namespace kzr {

namespace {

// Literals: the names live as long as the process, so a row may refer to its name without
// owning a copy (a log of millions of rows would otherwise hold millions of copies).
constexpr ErrorNameTable errorNames{
    u"Bilineare Interp. Init.",              // 1
    u"Bilineare Interpolation",              // 2
    u"Bilineare Interp. neg. Limit",         // 3
    u"Kalibrierung fehlerhaft",              // 4
    u"Datenbereichsverletzung",              // 5
    u"Messbereichsgrenze",                   // 6
    u"LSB Offset",                           // 7
    u"LSB physikalisches Format",            // 8
    u"\u00DCberlast",                        // 9
    u"Stack\u00FCberlauf",                   // 10
    u"Unterlast",                            // 11
    u"Unterlast Vorwarnung",                 // 12
    u"Nicht unters\u00FCtzte Konfiguration", // 13
    u"Destination Address",                  // 14
    u"Spannung: 3V3",                        // 15
    u"Spannung: 5V",                         // 16
    u"Spannung: 6V",                         // 17
    u"ADC Kanal 1",                          // 18
    u"ADC Kanal 2",                          // 19
    u"ADC R\u00FCckmessung",                 // 20
    u"ADC0",                                 // 21
    u"ADC1",                                 // 22
    u"Vorverst\u00E4rker",                   // 23
    u"Winkeldifferenz",                      // 24
    u"Br\u00FCckendifferenz",                // 25
    u"Br\u00FCckendifferenz Vorwarnung",     // 26
    u"Br\u00FCckenversatz",                  // 27
    u"Stromausgang",                         // 28
    u"DAC",                                  // 29
    u"NVData-Checksumme",                    // 30
    u"NVData-Checksumme (COM)",              // 31
    u"Linearisierungsdaten",                 // 32
    u"Maximaldruck",                         // 33
    u"MEMS Winkelsensor Kanal 1",            // 34
    u"MEMS Winkelsensor Kanal 2",            // 35
    u"MEMS Neustart fehlgeschlagen",         // 36
    u"Minimaldruck",                         // 37
    u"Flash-Checksumme",                     // 38
    u"Stromr\u00FCckmessung",                // 39
    u"SDADC",                                // 40
    u"Temp.Sensor Diff. Vorwarnung",         // 41
    u"Externer Temp.Sensor",                 // 42
    u"Interner Temp.Sensor",                 // 43
    u"Temp.Sensor Diff.",                    // 44
    u"Temp.Sensor Limits",                   // 45
    u"Temp.Sensor Lesen",                    // 46
    u"Spannung: VCC Core",                   // 47
    u"Spannung: VCC IO",                     // 48
    u"Spannung: VDD",                        // 49
    u"Spannung: VREF",                       // 50
    u"LSB Tara",                             // 51
    u"LSB Applikationswatchdog",             // 52
    u"LSB Synchronisierung",                 // 53
    u"Simulierter Fehler",                   // 54
};

} // namespace

// Hands back the same literal list that errorNameTable points at, so both give the same name for
// each number.
ErrorNameTable buildErrorNameTable() {
    return errorNames;
}

// Each unit lines up with the name of the same number. An empty unit shows no text, but valueText
// still writes the blank before it. For example, error 9 with number text "12.5" shows "12.5 %",
// while error 1 shows "12.5 " with its trailing blank.
ErrorUnitTable buildErrorUnitTable() {
    // "°C" is spelled as its UTF-8 bytes so that the table does not depend on the source charset.
    return {
        "",       // 1
        "",       // 2
        "",       // 3
        "",       // 4
        "",       // 5
        "",       // 6
        "",       // 7
        "",       // 8
        "%",      // 9
        "",       // 10
        "%",      // 11
        "%",      // 12
        "",       // 13
        "",       // 14
        "Digits", // 15
        "Digits", // 16
        "Digits", // 17
        "",       // 18
        "",       // 19
        "",       // 20
        "",       // 21
        "",       // 22
        "",       // 23
        "%",      // 24
        "%",      // 25
        "%",      // 26
        "Digits", // 27
        "",       // 28
        "",       // 29
        "",       // 30
        "",       // 31
        "",       // 32
        "",       // 33
        "",       // 34
        "",       // 35
        "",       // 36
        "",       // 37
        "",       // 38
        "",       // 39
        "",       // 40
        "\xC2\xB0"
        "C", // 41
        "",  // 42
        "",  // 43
        "\xC2\xB0"
        "C", // 44
        "\xC2\xB0"
        "C",      // 45
        "",       // 46
        "Digits", // 47
        "Digits", // 48
        "Digits", // 49
        "Digits", // 50
        "",       // 51
        "",       // 52
        "",       // 53
        "",       // 54
    };
}

const ErrorNameTable *errorNameTable(int tableIndex) {
    // Valid indices run from 0 to errorNameTableCount - 1, and any other index yields nullptr.
    // ErrorLogRecord::name passes 0 and dereferences the result without a check, so index 0 must
    // stay inside the count.
    if (tableIndex < 0 || tableIndex >= errorNameTableCount)
        return nullptr;
    // One table serves all three indices: their contents are identical by definition.
    return &errorNames;
}

const ErrorUnitTable &errorUnitTable() {
    // The function-local static is built on the first call, and C++ makes that first
    // initialization safe under concurrent calls. Every later call returns the same object, so
    // valueText does not rebuild the table for each of millions of rows.
    static const ErrorUnitTable units = buildErrorUnitTable();
    return units;
}

} // namespace kzr
