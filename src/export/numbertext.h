#pragma once
// Number texts of the exports written straight into a byte buffer, the same texts the QString
// services give (fieldValueText, QString::number) at a fraction of their cost.
//
// Each function appends to out and returns true, or returns false (out untouched) for the rare
// values whose text it does not settle itself: values exactly halfway between two candidate
// texts, where the services round half away from zero, and non-finite values. The caller then
// takes the QString service for that value.
#include <string>

namespace pkq::numtext {

// fieldValueText of a double: the shortest digits that read back the same value, fixed notation
// with "," as decimal separator; a value that would need an exponent is written with 15 decimals
// and its trailing zeros (and separator) removed. Zero of either sign is "0".
bool appendShownDouble(std::string &out, double d);
// QString::number(d, 'g', QLocale::FloatingPointShortest) with "." ("null" for NaN and infinities).
bool appendJsonDouble(std::string &out, double d);
// QString::number(d, 'f', QLocale::FloatingPointShortest).
bool appendFixedShortest(std::string &out, double d);
// QString::number(d, 'f', decimals).
bool appendFixed(std::string &out, double d, int decimals);

} // namespace pkq::numtext
