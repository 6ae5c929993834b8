#include "jet/repair/repair.h"

#include <memory>
#include <sstream>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/format/header_page.h"
#include "jet/io/in_use.h"
#include "jet/read/page_cipher.h"
#include "jet/io/replace_file.h"
#include "jet/io/write_beside.h"
#include "jet/repair/repair_writer.h"
#include "jet/repair/scratch_file.h"
#include "jet/repair/salvage.h"
#include "jet/repair/salvage_pipe.h"

namespace jet {
namespace {

constexpr size_t kDefectsReported = 10;

// The cipher of the scratch file of a repair: a fresh one when it would
// hold an encrypted database's index keys, none otherwise.
Result<std::shared_ptr<const repair::ScratchCipher>> ScratchCipherFor(Env& env, const std::string& path,
                                                                      bool encrypted) {
  if (!encrypted) return std::shared_ptr<const repair::ScratchCipher>();
  return repair::ScratchCipher::Fresh(env, path);
}

// Whether the file needs no repair: it opens and passes the check (which
// also calls a partial last page a defect).
// An I/O error is not damage: when the system fails to read the file, no
// repair can be built on what was read, and a sound file must stay as it is.
Result<bool> IsSound(Env& env, const std::string& path, RepairReport& report, Progress* progress) {
  auto db = Database::Open(env, path);
  if (!db.ok()) {
    if (db.status().IsIOError()) return db.status();
    report.defects.push_back(db.status().message());
    report.defect_count = 1;
    report.checked = true;
    return false;
  }
  CheckOptions options;
  options.progress = progress;
  auto check = CheckDatabase(**db, options);
  if (!check.ok()) {
    if (check.status().IsIOError()) return check.status();
    report.defects.push_back(check.status().message());
    ++report.defect_count;
    report.checked = true;
    return false;
  }
  for (const auto& d : check->defects)
    if (report.defects.size() < kDefectsReported) report.defects.push_back(FormatDefect(d));
  report.defect_count += check->defects.size();
  report.checked = true;
  return check->sound();
}

Status CheckRepairedCopy(Env& env, const std::string& copy, uint64_t expected_rows, uint32_t database_key,
                         Progress* progress) {
  JET_ASSIGN_OR_RETURN(auto db, Database::Open(env, copy));
  if (db->header().database_key != database_key)
    return Status::Corruption(copy + ": the repaired database's header holds another database key than it was written with");
  CheckOptions options;
  options.progress = progress;
  options.progress_step = "verifying";
  JET_ASSIGN_OR_RETURN(auto check, CheckDatabase(*db, options));
  if (!check.sound())
    return Status::Corruption(copy + ": the repaired database fails the check: " + FormatDefect(check.defects.front()) +
                              (check.defects.size() > 1 ? " (and " + std::to_string(check.defects.size() - 1) + " more)" : ""));
  if (check.rows != expected_rows)
    return Status::Corruption(copy + ": the repaired database holds " + std::to_string(check.rows) + " rows, " +
                              std::to_string(expected_rows) + " were saved");
  return Status::OK();
}

// Salvages `file` (the database at `path`, its pages read in the clear)
// into a rebuilt, compacted copy written to `destination`, created here,
// flushed and checked, its pages encrypted with `database_key` as they are
// written (0: none). The salvage reads the damaged file table by table and
// hands every row it keeps straight to the writer of the copy, on a second
// thread. The scratch file is removed as soon as the copy is written.
Status BuildRepairedCopy(Env& env, const std::string& path, const RandomAccessFile& file,
                         repair::Scratch& scratch, const std::string& destination, uint32_t database_key,
                         RepairReport& report, const RepairOptions& options) {
  const uint64_t size = file.Size();
  JetVersion version;
  {
    std::vector<uint8_t> probe(static_cast<size_t>(std::min<uint64_t>(size, kHeaderProbeSize)));
    JET_RETURN_IF_ERROR(file.Read(0, probe));
    JET_ASSIGN_OR_RETURN(version, DetectVersion(probe, size, path));
  }
  const uint32_t page_size = PageSizeOf(version);
  report.trailing_bytes_dropped = size % page_size;
  report.pages_before = static_cast<uint32_t>(size / page_size);

  repair::MemoryBudget budget;
  budget.page_bytes = options.page_memory_bytes;
  budget.index_entry_bytes = options.index_memory_bytes;
  uint64_t kept_rows = 0;
  NewFileSteps steps;
  steps.wrap = [&](std::unique_ptr<WritableFile> out) -> std::unique_ptr<WritableFile> {
    return std::make_unique<EncryptingFile>(std::move(out), database_key, page_size);
  };
  steps.write = [&](WritableFile& out) -> Status {
    repair::RepairWriteStats stats;
    repair::RepairWriter writer(file, version, path, scratch, budget, out, &stats);
    PageCounter salvaged_pages(options.progress, "salvaging", size / page_size);
    CountingFile counted(file, salvaged_pages, page_size);
    const RandomAccessFile& salvage_file = options.progress ? counted : file;
    // The copy is written on a second thread while the salvage reads on.
    auto salvage_result = [&] {
      salvage::SalvagePipe pipe(writer);
      auto result = salvage::SalvageDatabase(salvage_file, path, pipe, options.long_values_whole_up_to);
      Status built = pipe.Finish();
      if (result.ok() && !built.ok()) return Result<salvage::SalvageResult>(built);
      return result;
    }();
    if (!salvage_result.ok()) return salvage_result.status().WithContext("the database cannot be repaired");
    salvaged_pages.Finish();
    const salvage::SalvageResult& salvaged = *salvage_result;
    for (const auto& t : salvaged.tables) {
      TableRepairReport tr;
      tr.name = t.def.name;
      tr.rows_kept = t.rows_kept;
      tr.rows_dropped = t.dropped_rows;
      tr.pages_dropped = t.dropped_pages;
      tr.memos_truncated = t.truncated_memos;
      tr.oles_nulled = t.nulled_oles;
      tr.rows_removed = t.removed_references;
      tr.usage_map_rebuilt_from_pages = t.map_damaged;
      tr.rows_from_unmapped_pages = t.rows_from_unmapped_pages;
      tr.unproven_rows_left = t.unproven_rows_left;
      tr.indexes_rebuilt = static_cast<uint32_t>(t.def.real_indexes.size());
      tr.problems = t.problems;
      report.tables.push_back(std::move(tr));
      kept_rows += t.rows_kept;
    }
    for (const auto& d : salvaged.dropped_tables) report.removed_tables.push_back({d.name, d.page, d.reason});
    for (const auto& r : salvaged.recovered_tables) report.recovered_tables.push_back({r.name, r.page, r.evidence});
    for (const auto& r : salvaged.rebuilt_tables) report.rebuilt_tables.push_back({r.name, r.page, r.reason});
    report.notes = salvaged.notes;
    report.catalog_definition_rebuilt = salvaged.catalog_definition_rebuilt;

    Status built = writer.Finish();
    if (!built.ok()) return built.WithContext("the database cannot be repaired");
    report.carried_indexes = stats.carried_indexes;
    for (auto& t : report.tables)
      for (const auto& c : report.carried_indexes)
        if (c.rfind("table \"" + t.name + "\",", 0) == 0 && t.indexes_rebuilt > 0) --t.indexes_rebuilt;
    report.pages_after = stats.pages;
    return scratch.Remove();
  };
  steps.verify = [&] { return CheckRepairedCopy(env, destination, kept_rows, database_key, options.progress); };
  return WriteVerifiedFile(env, destination, "the unfinished repaired copy", steps);
}

Status Rebuild(Env& env, const DatabaseHold& hold, const RandomAccessFile& file, uint32_t database_key,
               repair::Scratch& scratch, RepairReport& report, const RepairOptions& options) {
  const std::string& path = hold.real_path();
  const std::string temp = TemporaryNameBeside(env, path, "repair");
  JET_RETURN_IF_ERROR(BuildRepairedCopy(env, path, file, scratch, temp, database_key, report, options));
  return ReplaceHeldWithVerified(env, temp, "the repaired copy", hold, &report.repaired);
}

Status RepairHeld(Env& env, const DatabaseHold& hold, RepairReport& report, const RepairOptions& options) {
  const std::string& path = hold.real_path();
  JET_ASSIGN_OR_RETURN(auto file, env.OpenForRead(path));
  const uint64_t size = file->Size();
  if (size > (uint64_t{1} << 32) * kJet4PageSize) return Status::NotSupported(path + ": file too large for a Jet database");
  JET_ASSIGN_OR_RETURN(const bool sound, IsSound(env, path, report, options.progress));
  if (sound && !options.rebuild_sound) {
    report.was_sound = true;
    return Status::OK();
  }
  // An encrypted database is salvaged through the decryption and its
  // repaired copy encrypted with the same key, as it is written.
  JET_ASSIGN_OR_RETURN(ClearFile clear, ReadInTheClear(*file));
  // Index entries that do not fit in memory go to a scratch file beside
  // the database (encrypted where the database is); whatever happens, it
  // goes when the repair ends.
  JET_ASSIGN_OR_RETURN(auto cipher, ScratchCipherFor(env, path, clear.database_key != 0));
  repair::Scratch scratch(env, path, cipher);
  Status s = Rebuild(env, hold, clear.file(), clear.database_key, scratch, report, options);
  Status removed = scratch.Remove();
  if (removed.ok()) return s;
  if (s.ok()) return removed;
  return s.WithContext("and " + removed.message());
}

}  // namespace

Status RebuildIndexesInCopy(Env& env, const RandomAccessFile& source, const std::string& destination,
                            uint64_t rows, uint32_t database_key, Progress* progress) {
  const std::string& path = source.Path();
  RepairReport report;
  RepairOptions options;
  options.progress = progress;
  JET_ASSIGN_OR_RETURN(ClearFile clear, ReadInTheClear(source));
  // The scratch file goes beside the copy being written, as a compaction's do,
  // encrypted where the source or the copy is.
  JET_ASSIGN_OR_RETURN(auto cipher, ScratchCipherFor(env, path, clear.database_key != 0 || database_key != 0));
  repair::Scratch scratch(env, destination, cipher);
  Status s = BuildRepairedCopy(env, path, clear.file(), scratch, destination, database_key, report, options);
  Status removed = scratch.Remove();
  if (s.ok() && !removed.ok()) s = removed;
  // A compaction keeps every row and table as it is: a salvage that left
  // anything out, or cut anything short, is no compaction.
  uint64_t kept = 0;
  bool whole = report.removed_tables.empty() && report.recovered_tables.empty() && report.rebuilt_tables.empty() &&
               report.catalog_definition_rebuilt.empty() &&
               report.trailing_bytes_dropped == 0;
  for (const auto& t : report.tables) {
    kept += t.rows_kept;
    whole = whole && t.rows_dropped == 0 && t.pages_dropped == 0 && t.memos_truncated == 0 && t.oles_nulled == 0 &&
            t.rows_removed == 0 && t.rows_from_unmapped_pages == 0;
  }
  if (s.ok() && (!whole || kept != rows)) {
    s = Status::Corruption(path + ": building the indexes anew would not keep every row (" + std::to_string(kept) +
                           " of " + std::to_string(rows) + " rows)");
    Status gone = env.Delete(destination);
    if (!gone.ok()) return s.WithContext("and the copy could not be removed (" + gone.message() + ")");
  }
  return s;
}

Status Repair(Env& env, const std::string& path, RepairReport* report, const RepairOptions& options) {
  RepairReport local;
  RepairReport& r = report ? *report : local;
  r = RepairReport();
  JET_ASSIGN_OR_RETURN(std::string real, env.ResolveLinks(path));
  JET_ASSIGN_OR_RETURN(FileInfo info, env.Stat(real));
  if (!info.is_regular) return Status::InvalidArgument(path + ": not a regular file");

  // Held from the check to the replace, so that nobody changes the
  // database between them.
  JET_ASSIGN_OR_RETURN(DatabaseHold hold, HoldDatabase(env, path));
  return RepairHeld(env, hold, r, options);
}

std::string FormatRepairReport(const RepairReport& r) {
  std::ostringstream out;
  if (r.was_sound) {
    out << "The database is sound; nothing was changed.\n";
    return out.str();
  }
  out << "Found " << r.defect_count << " defect" << (r.defect_count == 1 ? "" : "s") << ":\n";
  for (const auto& d : r.defects) out << "  " << d << "\n";
  if (r.defect_count > r.defects.size()) out << "  ... and " << (r.defect_count - r.defects.size()) << " more\n";
  if (r.trailing_bytes_dropped) out << "Dropped " << r.trailing_bytes_dropped << " bytes of a partial page at the end of the file.\n";
  if (!r.catalog_definition_rebuilt.empty())
    out << "Rebuilt the catalog's definition (MSysObjects, page 2) in Jet's own layout; it was lost: "
        << r.catalog_definition_rebuilt << "\n";
  for (const auto& t : r.removed_tables)
    out << "Removed table \"" << t.name << "\" (definition page " << t.page << "): " << t.reason << "\n";
  for (const auto& t : r.rebuilt_tables)
    out << "Rebuilt system table \"" << t.name << "\" empty (definition page " << t.page
        << "), its definition was lost: " << t.reason << "\n";
  for (const auto& t : r.recovered_tables)
    out << "Recovered table \"" << t.name << "\" (definition page " << t.page << "), whose catalog row was lost: "
        << t.evidence << "\n";
  for (const auto& n : r.notes) out << "Note: " << n << "\n";
  for (const auto& c : r.carried_indexes) out << "Index carried over as stored, row pointers moved: " << c << "\n";
  if (!r.tables.empty()) out << "Tables:\n";
  for (const auto& t : r.tables) {
    out << "  " << t.name << ": " << t.rows_kept << " rows kept";
    if (t.rows_dropped) out << ", " << t.rows_dropped << " dropped";
    if (t.pages_dropped) out << ", " << t.pages_dropped << " unreadable pages";
    if (t.memos_truncated) out << ", " << t.memos_truncated << " memo values cut short";
    if (t.oles_nulled) out << ", " << t.oles_nulled << " OLE values emptied (null)";
    if (t.rows_removed) out << ", " << t.rows_removed << " rows naming removed tables deleted";
    if (t.usage_map_rebuilt_from_pages) out << ", usage map rebuilt from its pages";
    if (t.rows_from_unmapped_pages)
      out << ", " << t.rows_from_unmapped_pages << " rows from pages outside the usage map (proven live)";
    if (t.unproven_rows_left)
      out << ", " << t.unproven_rows_left << " rows on pages outside the usage map left out (not proven live)";
    out << ", " << t.indexes_rebuilt << " indexes rebuilt\n";
  }
  if (r.repaired) out << "Repaired: " << r.pages_before << " pages before, " << r.pages_after << " after.\n";
  return out.str();
}

}  // namespace jet
