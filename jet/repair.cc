#include "jet/repair.h"

#include <memory>
#include <sstream>

#include "jet/check.h"
#include "jet/compact.h"
#include "jet/compactor.h"
#include "jet/database.h"
#include "jet/header_page.h"
#include "jet/replace_file.h"
#include "jet/run_both.h"
#include "jet/repair_image.h"
#include "jet/salvage.h"
#include "jet/salvage_pipe.h"

namespace jet {
namespace {

constexpr size_t kDefectsReported = 10;

Result<std::unique_ptr<FileLock>> LockAgainstOthers(Env& env, const std::string& path, const std::string& what) {
  auto lock = env.Lock(path, /*create=*/false);
  if (!lock.ok() && lock.status().IsBusy())
    return Status::Busy(what + ": the database is open in another program" + (path == what ? "" : " (" + path + " is held)"));
  return lock;
}

// Whether the file needs no repair: it opens, passes the check and holds
// whole pages only.
// An I/O error is not damage: when the system fails to read the file, no
// repair can be built on what was read, and a sound file must stay as it is.
Result<bool> IsSound(Env& env, const std::string& path, uint64_t size, RepairReport& report) {
  auto db = Database::Open(env, path);
  if (!db.ok()) {
    if (db.status().IsIOError()) return db.status();
    report.defects.push_back(db.status().message());
    report.defect_count = 1;
    return false;
  }
  bool sound = true;
  if (size % (*db)->page_size() != 0) {
    report.defects.push_back("the file ends in a partial page");
    ++report.defect_count;
    sound = false;
  }
  // Every Jet database has these; a catalog without them lost rows.
  for (const char* system : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}) {
    bool listed = false;
    for (const auto& e : (*db)->Tables()) listed |= e.name == system;
    if (listed) continue;
    report.defects.push_back(std::string("the catalog lacks the system table ") + system);
    ++report.defect_count;
    sound = false;
  }
  auto check = CheckDatabase(**db);
  if (!check.ok()) {
    if (check.status().IsIOError()) return check.status();
    report.defects.push_back(check.status().message());
    ++report.defect_count;
    return false;
  }
  for (const auto& d : check->defects)
    if (report.defects.size() < kDefectsReported) report.defects.push_back(FormatDefect(d));
  report.defect_count += check->defects.size();
  return sound && check->sound();
}

Status CheckRepairedCopy(Env& env, const std::string& copy, uint64_t expected_rows) {
  JET_ASSIGN_OR_RETURN(auto db, Database::Open(env, copy));
  JET_ASSIGN_OR_RETURN(auto check, CheckDatabase(*db));
  if (!check.sound())
    return Status::Corruption(copy + ": the repaired database fails the check: " + FormatDefect(check.defects.front()) +
                              (check.defects.size() > 1 ? " (and " + std::to_string(check.defects.size() - 1) + " more)" : ""));
  if (check.rows != expected_rows)
    return Status::Corruption(copy + ": the repaired database holds " + std::to_string(check.rows) + " rows, " +
                              std::to_string(expected_rows) + " were saved");
  return Status::OK();
}

// Writes the repaired database to `temp` (created here), flushed and checked.
// The scratch files are removed as soon as the copy is written.
Status WriteRepaired(Env& env, std::unique_ptr<RandomAccessFile> image, repair::Scratch& scratch, const std::string& temp,
                     uint64_t expected_rows, RepairReport& report) {
  JET_ASSIGN_OR_RETURN(auto out, env.CreateExclusive(temp));
  auto write = [&]() -> Status {
    compact::CompactStats stats;
    stats.want_digests = false;  // the check below reads the copy back
    JET_RETURN_IF_ERROR(compact::WriteCompactCopy(std::move(image), *out, &stats));
    JET_RETURN_IF_ERROR(scratch.Remove());
    report.pages_after = stats.written_pages;
    // The check reads what was written, flushed or not: the flush goes on
    // beside it, and the copy counts only when both have succeeded.
    Status flushed, checked;
    RunBoth(
        [&] {
          flushed = out->Sync();
          if (flushed.ok()) flushed = out->Close();
          if (flushed.ok()) flushed = env.SyncDir(DirName(temp)).WithContext(temp);
        },
        [&] { checked = CheckRepairedCopy(env, temp, expected_rows); });
    JET_RETURN_IF_ERROR(flushed);
    return checked;
  };
  Status s = write();
  if (s.ok()) return s;
  out->Close();
  out.reset();
  Status removed = env.Delete(temp);
  if (!removed.ok()) return s.WithContext("and the unfinished repaired copy " + temp + " could not be removed (" + removed.message() + ")");
  return s;
}

Status Rebuild(Env& env, const std::string& path, std::shared_ptr<RandomAccessFile> file, repair::Scratch& scratch,
               RepairReport& report, const RepairOptions& options) {
  const uint64_t size = file->Size();
  JetVersion version;
  {
    std::vector<uint8_t> probe(static_cast<size_t>(std::min<uint64_t>(size, kHeaderProbeSize)));
    JET_RETURN_IF_ERROR(file->Read(0, probe));
    JET_ASSIGN_OR_RETURN(version, DetectVersion(probe, size, path));
  }
  const uint32_t page_size = PageSizeOf(version);
  report.trailing_bytes_dropped = size % page_size;
  report.pages_before = static_cast<uint32_t>(size / page_size);

  // The salvage reads the damaged file table by table and hands every row
  // it keeps straight to the rebuilt image.
  repair::MemoryBudget budget;
  budget.page_bytes = options.page_memory_bytes;
  budget.index_entry_bytes = options.index_memory_bytes;
  repair::ImageStats image_stats;
  repair::RebuildImage image(file, version, path, scratch, budget, &image_stats);
  // The image is built on a second thread while the salvage reads on.
  auto salvage_result = [&] {
    salvage::SalvagePipe pipe(image);
    auto result = salvage::SalvageDatabase(file, path, pipe);
    Status built = pipe.Finish();
    if (result.ok() && !built.ok()) return Result<salvage::SalvageResult>(built);
    return result;
  }();
  if (!salvage_result.ok()) return salvage_result.status().WithContext("the database cannot be repaired");
  const salvage::SalvageResult& salvaged = *salvage_result;
  uint64_t kept_rows = 0;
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
  report.notes = salvaged.notes;

  auto rebuilt = image.Finish();
  if (!rebuilt.ok()) return rebuilt.status().WithContext("the database cannot be repaired");

  const std::string temp = TemporaryNameBeside(env, path, "repair");
  JET_RETURN_IF_ERROR(WriteRepaired(env, std::move(rebuilt).value(), scratch, temp, kept_rows, report));
  Status replaced = ReplaceFile(env, temp, path);
  if (!replaced.ok()) {
    // Up to the rename the original is in place and only the copy has to
    // go. After it (the folder could not be flushed) the repaired database
    // already holds the name and there is nothing left to remove.
    if (env.Exists(temp)) {
      Status removed = env.Delete(temp);
      if (!removed.ok()) return replaced.WithContext("and the repaired copy " + temp + " could not be removed");
    }
    return replaced;
  }
  report.repaired = true;
  return Status::OK();
}

Status RepairLocked(Env& env, const std::string& path, RepairReport& report, const RepairOptions& options) {
  JET_ASSIGN_OR_RETURN(auto file, env.OpenForRead(path));
  const uint64_t size = file->Size();
  if (size > (uint64_t{1} << 32) * kJet4PageSize) return Status::NotSupported(path + ": file too large for a Jet database");
  JET_ASSIGN_OR_RETURN(const bool sound, IsSound(env, path, size, report));
  if (sound && !options.rebuild_sound) {
    report.was_sound = true;
    return Status::OK();
  }
  // Pages that do not fit in memory, and index entries, go to scratch files
  // beside the database; whatever happens, they go when the repair ends.
  repair::Scratch scratch(env, path);
  Status s = Rebuild(env, path, std::move(file), scratch, report, options);
  Status removed = scratch.Remove();
  if (removed.ok()) return s;
  if (s.ok()) return removed;
  return s.WithContext("and " + removed.message());
}

}  // namespace

Status Repair(Env& env, const std::string& path, RepairReport* report, const RepairOptions& options) {
  RepairReport local;
  RepairReport& r = report ? *report : local;
  r = RepairReport();
  JET_ASSIGN_OR_RETURN(std::string real, env.ResolveLinks(path));
  JET_ASSIGN_OR_RETURN(FileInfo info, env.Stat(real));
  if (!info.is_regular) return Status::InvalidArgument(path + ": not a regular file");

  JET_ASSIGN_OR_RETURN(auto lock, LockAgainstOthers(env, real, real));
  std::unique_ptr<FileLock> ldb_lock;
  const std::string ldb = compact::LockFileOf(real);
  if (env.Exists(ldb)) {
    JET_ASSIGN_OR_RETURN(ldb_lock, LockAgainstOthers(env, ldb, real));
  }
  return RepairLocked(env, real, r, options);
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
  for (const auto& t : r.removed_tables)
    out << "Removed table \"" << t.name << "\" (definition page " << t.page << "): " << t.reason << "\n";
  for (const auto& t : r.recovered_tables)
    out << "Recovered table \"" << t.name << "\" (definition page " << t.page << "), whose catalog row was lost: "
        << t.evidence << "\n";
  for (const auto& n : r.notes) out << "Note: " << n << "\n";
  out << "Tables:\n";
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
