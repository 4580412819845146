#include "gatesvc/technician/tech_list_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "gatesvc/technician/tech_task_tables.h"
#include "tables/images.h"
#include "tables/table.h"
#include "tools/station_data/demo_station.h"
#include "tools/station_data/station_schema.h"
#include "tools/station_data/station_table_images.h"

namespace gate {
namespace {

// A station table as the link holds it.
struct LoadedTable {
  explicit LoadedTable(const StationTable& t) : table(t.name()) {
    EXPECT_TRUE(LoadFullTable(table, FullTableImage(t)).ok());
    table.Refresh();
  }
  TGFBaseC table;
};

std::string TextOf(DateTime v) {
  std::string out;
  AppendDateTimeText(v, &out);
  return out;
}

// Every value a column copies, as text, in physical record order.
std::vector<std::string> CopiedColumn(TGFBaseC* table, int field) {
  TechListColumn column(table, field);
  TechListValues values(1);
  for (int32_t r = 1; r <= table->PhysicalCount(); ++r) column.CopyTo(r, &values);
  std::vector<std::string> out(values.entries());
  for (size_t e = 0; e < out.size(); ++e) values.AppendValue(e, 0, &out[e]);
  return out;
}

std::vector<std::string> EngineColumn(TGFBaseC* table, int field) {
  std::vector<std::string> out;
  for (int32_t r = 1; r <= table->PhysicalCount(); ++r) out.push_back(table->FieldAtRecord(field, r)->AsString());
  return out;
}

TEST(TechListValuesTest, DateTimesReadAsTheEngineShowsThem) {
  const DateTime day = EncodeDateTime({2026, 3, 17, 0, 0, 0, 0});
  const double ms = 1.0 / 86'400'000;
  std::vector<DateTime> values = {
      0, -1, -0.5, 0.5, day, day + 9.0 / 24 + 5.0 / 1440, day + ms, day + 1 - ms / 2, day + 1 - ms,
      EncodeDateTime({1, 1, 1, 0, 0, 0, 0}), EncodeDateTime({999, 5, 6, 7, 8, 9, 0}), 2958465.5,
      2958466 - ms / 4, 2958466, 1e300, std::nan(""), std::numeric_limits<double>::infinity()};
  // Days and times spread over the calendar.
  uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double whole = seed % 2958466;
    seed = seed * 1103515245u + 12345u;
    values.push_back(whole + (i % 3 == 0 ? 0 : (seed % 86'400'000) * ms));
  }
  StationTable data = MakeStationTable("zadachp");
  for (DateTime v : values) data.SetReal(zadachp_field::kDeadline, data.AppendRecord(), v);
  LoadedTable loaded(data);
  // One at a time, and as a list writes them.
  TechListValues list(1);
  std::string engine_lines;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string engine = loaded.table.FieldAtRecord(zadachp_field::kDeadline, static_cast<int32_t>(i) + 1)->AsString();
    ASSERT_EQ(TextOf(values[i]), engine) << "value " << values[i];
    ASSERT_LE(engine.size(), kMaxDateTimeText);
    list.AddDateTime(values[i]);
    engine_lines += "<" + engine + ">";
  }
  std::string list_lines;
  const std::string_view fragments[] = {"<", ">"};
  list.AppendEntries(fragments, &list_lines);
  EXPECT_EQ(list_lines, engine_lines);
  EXPECT_EQ(TextOf(day), "17.03.2026");
  EXPECT_EQ(TextOf(day + 9.0 / 24 + 5.0 / 1440), "17.03.2026 9:05:00");
  EXPECT_EQ(TextOf(0), "");
}

// The text from the general decode, the way the engine writes it.
std::string DecodedText(DateTime v) {
  if (!(v > 0) || !(v < 2958466.0)) return "";
  const DateTimeParts p = DecodeDateTime(v);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.day, p.month, p.year);
  if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %d:%02d:%02d", p.hour, p.minute, p.second);
  }
  return std::string(buf, static_cast<size_t>(n));
}

// Every day of a whole 400-year cycle of the calendar (the date arithmetic
// repeats with it) and of the last years before 31.12.9999, at midnight and
// just before the next day, days spread over the rest at other times, and
// values on both sides of half a millisecond (where rounding decides the
// second, the day and, on 31.12.9999, whether there is a date at all) write
// what the general decode gives.
TEST(TechListValuesTest, DateTimeTextMatchesTheGeneralDecode) {
  const double ms = 1.0 / 86'400'000;
  auto check_day = [&](int64_t d) {
    const double day = static_cast<double>(d);
    for (const DateTime v : {day, day + 1 - ms}) ASSERT_EQ(TextOf(v), DecodedText(v)) << "value " << v;
  };
  for (int64_t d = 1; d <= 146'100; ++d) check_day(d);
  for (int64_t d = 2'958'465 - 2000; d < 2'958'466; ++d) check_day(d);
  for (int64_t d = 1; d < 2'958'466; d += 97) {
    const double day = static_cast<double>(d);
    for (const DateTime v : {day + ms, day + 0.5 + 0.5 * ms, day + 0.123456789}) {
      ASSERT_EQ(TextOf(v), DecodedText(v)) << "value " << v;
    }
  }
  const std::vector<double> days = {1, 59, 60, 61, 36526, 36585, 36586, 46098, 2958464, 2958465};
  for (const double day : days) {
    for (int64_t k : {0, 1, 999, 1000, 59'999, 3'599'999, 86'399'499, 86'399'500, 86'399'999}) {
      const double edge = day + (static_cast<double>(k) + 0.5) * ms;
      for (const DateTime v : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 1e9)}) {
        ASSERT_EQ(TextOf(v), DecodedText(v)) << "value " << v;
      }
    }
  }
  EXPECT_EQ(TextOf(2958465 + 86'399'999 * ms), "31.12.9999 23:59:59");
  EXPECT_EQ(TextOf(60), "28.02.1900");
  EXPECT_EQ(TextOf(61), "01.03.1900");
  EXPECT_EQ(TextOf(36585), "29.02.2000");
}

// Whatever the type of a field, and while the table is editing, a column
// copies the text the engine reads: the demo station's request and
// assignment tables, and a requests table whose key, time and number come in
// other types.
TEST(TechListValuesTest, ColumnsCopyWhatTheEngineReads) {
  const Station demo = BuildDemoStation(EncodeDateTime({2026, 3, 15, 12, 0, 0, 0}));
  std::vector<StationField> fields = StationFieldsOf("zayavki");
  fields[common_field::kKey - 1].type = field_type::kWord;
  fields[zayavki_field::kTime - 1].type = field_type::kSeconds2000;
  fields[zayavki_field::kNumber - 1].type = field_type::kHeapText;
  StationTable odd("zayavki", fields);
  for (int32_t i = 0; i < 3; ++i) {
    odd.AppendRecord();
    odd.SetInteger(common_field::kKey, i, 7 + i);
    odd.SetInteger(zayavki_field::kTime, i, 86400 * 9000 + 3600 * i);
    odd.SetText(zayavki_field::kNumber, i, "Z-" + std::to_string(i));
  }
  std::vector<const StationTable*> tables = {&odd};
  for (const char* name : {"zayavki", "zadachp", "zadach", "zadachpo"}) {
    ASSERT_NE(demo.Find(name), nullptr) << name;
    ASSERT_GT(demo.Find(name)->record_count(), 0) << name;
    tables.push_back(demo.Find(name));
  }
  for (const StationTable* data : tables) {
    LoadedTable loaded(*data);
    TGFBaseC* t = &loaded.table;
    for (const bool editing : {false, true}) {
      if (editing) {
        t->SetRecordIndex(1);
        t->Edit();
        t->FieldByNumber(2)->SetInteger(1);
      }
      for (int field = 1; field <= t->FieldCount() + 1; ++field) {
        EXPECT_EQ(CopiedColumn(t, field), EngineColumn(t, field))
            << data->name() << " field " << field << (editing ? " editing" : "");
      }
    }
    t->Cancel();
  }
}

}  // namespace
}  // namespace gate
