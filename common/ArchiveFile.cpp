/*
 * Reads and writes one typed-archive file. Read loads the whole file and runs the caller's parse
 * over an in-memory archive, then sorts the result into Missing, Empty, Whole or Damaged,
 * recording why and keeping the bytes of damage. KeepAside and Report act on that recorded state.
 * Write checks the same state, so a path read damaged is replaced only after KeepAside has stored
 * its bytes. Each Read resets every field first, so the state always describes the last read.
 */
#include "common/ArchiveFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <wx/log.h>
#include <wx/mstream.h>

#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/wxArchive.h"

CArchiveFile::State CArchiveFile::Read(const std::string& path, const std::function<bool(wxArchive&)>& parse,
                                       bool keepAside)
{
    // Every field is reset, so nothing from an earlier read leaks into this one's state or report.
    m_path = path;
    m_bytes.clear();
    m_unreadable = false;
    m_problem.clear();
    m_keptAs.clear();
    m_keepFailure.clear();

    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        // errno still holds ReadWholeFile's failure. Only a nonexistent file counts as Missing;
        // any other error makes the file damaged and unreadable, with no bytes kept.
        if (errno == ENOENT) {
            m_state = State::Missing;
            ForgetReport(path);
            return m_state;
        }
        m_unreadable = true;
        m_problem = std::string("it cannot be read: ") + std::strerror(errno);
    } else if (bytes.empty()) {
        m_state = State::Empty;
        ForgetReport(path);
        return m_state;
    } else {
        wxMemoryInputStream in(bytes.data(), bytes.size());
        bool complete = false;
        bool ok;
        std::string archiveError;
        {
            wxArchive archive(in, 0, wxEmptyString, false);
            if (archive.IsOk())
                complete = parse(archive);
            ok = archive.IsOk();
            archiveError = ToBytes(archive.GetLastErrorText());
        }
        // The checks run in order of precedence. A stream that reached its end means the file was
        // cut short, whatever parse or the archive said.
        if (in.Eof()) {
            m_problem = "it is cut short";
        } else if (!ok) {
            m_problem = archiveError.empty() ? std::string("it cannot be read as a data file") : archiveError;
        } else if (!complete) {
            m_problem = "its entries do not match its count";
        } else if (const wxFileOffset left = in.GetLength() - in.TellI(); left > 0) {
            m_problem = "it holds " + std::to_string(static_cast<long long>(left)) + " bytes after its last entry";
        } else {
            m_state = State::Whole;
            ForgetReport(path);
            return m_state;
        }
        // Only damaged, readable files keep their bytes here, for KeepAside and the report
        // checksum.
        m_bytes = std::move(bytes);
    }
    m_state = State::Damaged;
    if (keepAside)
        KeepAside();
    Report();
    return m_state;
}

bool CArchiveFile::KeepAside()
{
    if (m_state != State::Damaged)
        return false;
    // Once the bytes are kept, later calls succeed without making another copy.
    if (!m_keptAs.empty())
        return true;
    if (m_unreadable) {
        m_keepFailure = "the file cannot be read";
        return false;
    }
    std::string kept;
    if (!KeepDamagedCopy(m_path, m_bytes, &kept)) {
        m_keepFailure = std::strerror(errno);
        return false;
    }
    m_keptAs = kept;
    m_keepFailure.clear();
    return true;
}

void CArchiveFile::Report() const
{
    std::string line = m_path + " is damaged: " + m_problem;
    if (!m_keptAs.empty())
        line += "; its bytes are kept as " + m_keptAs;
    else if (!m_keepFailure.empty())
        line += "; its bytes could not be kept aside (" + m_keepFailure + "), so it is not written over";
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(Fnv1a32(m_bytes)));
    // The key adds the byte count and FNV-1a checksum to the line. The same damage with the same
    // keep-aside outcome gives the same key; new bytes or a different outcome give a new one.
    if (IsNewReport(m_path, line + "\n" + std::to_string(m_bytes.size()) + ":" + checksum))
        wxLogError("%s", FromBytes(line));
}

bool CArchiveFile::Write(const std::string& path, const std::function<void(wxArchive&)>& serialise, mode_t mode)
{
    // Refusal applies only to the very path that was read damaged. Other paths, and files read
    // whole, are written normally.
    const bool overDamage = m_state == State::Damaged && path == m_path;
    if (overDamage && m_keptAs.empty()) {
        wxLogError("Not writing %s: it was not read whole, and what could not be read would be lost",
                   FromBytes(path));
        return false;
    }
    wxMemoryOutputStream out;
    bool ok;
    {
        wxArchive archive(out, 1, wxEmptyString);
        serialise(archive);
        ok = archive.IsOk();
    }
    if (!ok) {
        wxLogError("Cannot write %s: its entries could not be serialised", FromBytes(path));
        return false;
    }
    std::string bytes(static_cast<size_t>(out.GetLength()), '\0');
    if (!bytes.empty())
        out.CopyTo(bytes.data(), bytes.size());
    if (!WriteFileDurably(path, bytes, mode)) {
        wxLogError("Cannot write %s: %s", FromBytes(path), wxString(std::strerror(errno)));
        return false;
    }
    // After a successful overwrite of the damaged path, the object counts as Whole and its report
    // key is forgotten.
    if (overDamage) {
        // Its damaged bytes are kept; what lies there now was read whole.
        m_state = State::Whole;
        m_bytes.clear();
        ForgetReport(path);
    }
    return true;
}
