/*
 * SameTable checks two tables in a fixed order: name, then field and record counts, then each
 * field's descriptor, its dictionary and its value in every record. SameStation pairs tables by
 * position, so the same tables in another order count as different stations. Each returns a gtest
 * AssertionResult whose failure message names the first difference found, and nothing after that
 * difference is checked.
 */
#pragma once

// Value-by-value comparison of two stations, for the determinism tests.

#include <string>

#include <gtest/gtest.h>

#include "tools/station_data/station_table.h"

namespace gate {

inline ::testing::AssertionResult SameTable(const StationTable& a, const StationTable& b) {
  if (a.name() != b.name()) return ::testing::AssertionFailure() << a.name() << " vs " << b.name();
  if (a.field_count() != b.field_count() || a.record_count() != b.record_count()) {
    return ::testing::AssertionFailure() << a.name() << ": shapes differ";
  }
  for (int f = 1; f <= a.field_count(); ++f) {
    const StationField& fa = a.field(f);
    const StationField& fb = b.field(f);
    if (fa.name != fb.name || fa.type != fb.type || fa.size != fb.size ||
        fa.subsize != fb.subsize || fa.id != fb.id) {
      return ::testing::AssertionFailure() << a.name() << ": descriptor " << f << " differs";
    }
    // Dictionary fields are compared twice: their entries here, code and text in order, and their
    // per-record values below as integer codes.
    const ValueKind kind = ValueKindOf(fa.type);
    if (kind == ValueKind::Dictionary) {
      const auto& da = a.Dictionary(f);
      const auto& db = b.Dictionary(f);
      if (da.size() != db.size()) return ::testing::AssertionFailure() << "dictionary size";
      for (size_t k = 0; k < da.size(); ++k) {
        if (da[k].code != db[k].code || da[k].text != db[k].text) {
          return ::testing::AssertionFailure() << a.name() << ": dictionary of " << f;
        }
      }
    }
    for (int32_t i = 0; i < a.record_count(); ++i) {
      bool same = true;
      switch (kind) {
        case ValueKind::Integer:
        case ValueKind::Dictionary:
          same = a.Integer(f, i) == b.Integer(f, i);
          break;
        case ValueKind::Real:
          // Reals are compared exactly, so any drift between two generations fails.
          same = a.Real(f, i) == b.Real(f, i);
          break;
        case ValueKind::Text:
          same = a.Text(f, i) == b.Text(f, i);
          break;
        case ValueKind::Blob:
          // Spans are copied into Bytes so that their contents, not their addresses, are compared.
          same = Bytes(a.Blob(f, i).begin(), a.Blob(f, i).end()) ==
                 Bytes(b.Blob(f, i).begin(), b.Blob(f, i).end());
          break;
        case ValueKind::TextList:
          same = a.TextList(f, i) == b.TextList(f, i);
          break;
        // A field with no value kind has no per-record value to compare.
        case ValueKind::None:
          break;
      }
      if (!same) {
        return ::testing::AssertionFailure()
               << a.name() << ": field " << f << " (" << fa.name << ") of record " << i;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameStation(const Station& a, const Station& b) {
  if (a.tables.size() != b.tables.size()) return ::testing::AssertionFailure() << "table count";
  for (size_t t = 0; t < a.tables.size(); ++t) {
    auto r = SameTable(a.tables[t], b.tables[t]);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace gate
