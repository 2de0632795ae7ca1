#pragma once
// PostgreSQL type codes (the oids of the built-in types in pg_type), as the server reports a
// column's type: one list for the access layer (field types, the copy stream) and the result
// database (which copy-stream texts it stores straight).
namespace pkq::pgoid {

constexpr int Bool = 16;
constexpr int Bytea = 17;
constexpr int Char = 18;
constexpr int Name = 19;
constexpr int Int8 = 20;
constexpr int Int2 = 21;
constexpr int Int4 = 23;
constexpr int Text = 25;
constexpr int Oid = 26;
constexpr int Json = 114;
constexpr int Xml = 142;
constexpr int Float4 = 700;
constexpr int Float8 = 701;
constexpr int Money = 790;
constexpr int Bpchar = 1042;
constexpr int Varchar = 1043;
constexpr int Date = 1082;
constexpr int Time = 1083;
constexpr int Timestamp = 1114;
constexpr int TimestampTz = 1184;
constexpr int TimeTz = 1266;
constexpr int Numeric = 1700;
constexpr int Uuid = 2950;
constexpr int Jsonb = 3802;

} // namespace pkq::pgoid
