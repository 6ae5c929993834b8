// jetgen: writes a large Jet 3, Jet 4 or ACE (.accdb) database for the
// benchmarks.
//
//   jetgen [--format 3|4|ace] [--size-mb N] [--deleted SHARE] [--seed N] [--template FILE]
//          [--large-values N [--large-value-mb M]] OUT
//
// --format ace writes an Access 2010 database (Jet 4's pages, ACE's version
// and system tables, text keys in the General order of 2010) from an .accdb
// template.
//
// --large-values N adds the table "Archiv" of N rows, each with an OLE value
// of M MB (100 unless given; 1 MB more from row to row) and a Memo of a
// quarter of that, chained over long value pages.
//
// Prints one line per table (rows live, deleted, moved to overflow, long
// values stored outside the row, the first page of a secondary index, and,
// where it has them, a page in the middle of its first chained OLE value and
// of its first chained Memo of large values).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/db_generator.h"

#ifndef QDL_FIXTURES_DIR
#define QDL_FIXTURES_DIR ""
#endif

namespace {

int Usage() {
  std::fputs("usage: jetgen [--format 3|4|ace] [--size-mb N] [--deleted SHARE] [--seed N] [--template FILE]\n"
             "              [--large-values N [--large-value-mb M]] OUT\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bench::GeneratorOptions o;
  std::string format = "4";
  double size_mb = 10;
  double large_mb = 100;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--format" || a == "--size-mb" || a == "--deleted" || a == "--seed" || a == "--template" ||
        a == "--large-values" || a == "--large-value-mb") {
      const char* v = value();
      if (!v) return Usage();
      if (a == "--format") format = v;
      if (a == "--size-mb") size_mb = std::atof(v);
      if (a == "--deleted") o.deleted_share = std::atof(v);
      if (a == "--seed") o.seed = std::strtoull(v, nullptr, 10);
      if (a == "--template") o.template_path = v;
      if (a == "--large-values") o.large_values = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
      if (a == "--large-value-mb") large_mb = std::atof(v);
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      out = a;
    }
  }
  // A value must stay below Jet's limit of 1 GB with its growth from row to row.
  if (out.empty() || (format != "3" && format != "4" && format != "ace") || size_mb <= 0 || o.deleted_share < 0 || o.deleted_share >= 1 ||
      large_mb < 0.01 || large_mb + o.large_values > 1000)
    return Usage();
  o.large_value_bytes = static_cast<uint64_t>(large_mb * 1024 * 1024);
  if (o.template_path.empty()) {
    // Small databases Access wrote, holding little besides the system tables.
    o.template_path = std::string(QDL_FIXTURES_DIR) + (format == "3"     ? "/password/V1997_no-password.mdb"
                                                       : format == "ace" ? "/V2010/testV2010.accdb"
                                                                         : "/empty/emptyV2000.mdb");
  }
  o.out_path = out;
  o.target_bytes = static_cast<uint64_t>(size_mb * 1024 * 1024);

  bench::GeneratorReport report;
  jet::Status s = bench::GenerateDatabase(jet::Env::Default(), o, &report);
  if (!s.ok()) {
    std::fprintf(stderr, "jetgen: %s\n", s.ToString().c_str());
    return 1;
  }
  std::printf("file=%s pages=%u page_size=%u bytes=%llu\n", out.c_str(), report.pages, report.page_size,
              static_cast<unsigned long long>(report.pages) * report.page_size);
  for (const auto& t : report.tables)
    std::printf("table=%s live=%llu deleted=%llu overflow=%llu long_values=%llu index_page=%u%s\n", t.name.c_str(),
                static_cast<unsigned long long>(t.live_rows), static_cast<unsigned long long>(t.deleted_rows),
                static_cast<unsigned long long>(t.overflow_rows), static_cast<unsigned long long>(t.long_values),
                t.first_index_page,
                t.long_value_page ? (" lv_page=" + std::to_string(t.long_value_page) +
                                     " memo_page=" + std::to_string(t.memo_page)).c_str()
                                  : "");
  return 0;
}
