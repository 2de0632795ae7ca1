#pragma once
// Installation setting nmXlsxCompressionLevel (section GenParm, read only): the zlib level, 0 to 9,
// at which the workbooks the system writes are packed. The default, 1 (zlib's fastest), packs a
// large export two to three times faster than zlib's own default (6) for files about a fifth
// larger; 6 or 9 give smaller files for mail or slow links. A value out of range gives the default.
namespace pkq {

constexpr int kDefaultXlsxCompressionLevel = 1;
int xlsxCompressionLevel();
void setXlsxCompressionLevel(int level);

} // namespace pkq
