/*
 * Wraps the bzip2 library's bz_stream as toolkit filter streams. The writer feeds each OnSysWrite
 * through BZ_RUN in slices of at most 1 GiB, draining the 5000-byte m_out to the parent after
 * every library call. Close adds the stream's end with BZ_FINISH, but only when nothing has
 * failed. The reader refills the 5000-byte m_in from the parent and decompresses straight into the
 * caller's buffer, keeping m_pos and m_fill across calls. It restarts the decoder whenever one
 * bzip2 stream ends and more bytes follow. Each stream keeps its first failure text, and later
 * writes or reads return 0.
 */
#include "common/bzipstream.h"

#include <algorithm>
#include <climits>

#include <wx/log.h>

#include "common/AppServices.h"

namespace {

// The library counts in unsigned int; larger requests go in slices.
constexpr size_t kMaxSlice = 1u << 30;

// Turns a decompression code into the reason text kept by Fail. Codes not listed here appear by
// number in the message.
wxString DescribeDecompressError(int code)
{
    switch (code) {
    case BZ_DATA_ERROR:
        return "the compressed data is damaged";
    case BZ_DATA_ERROR_MAGIC:
        return "the data is not in bzip2 format";
    case BZ_MEM_ERROR:
        return "not enough memory to decompress";
    default:
        return wxString::Format("bzip2 library error %d", code);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// wxBZipOutputStream

wxBZipOutputStream::wxBZipOutputStream(wxOutputStream& stream, int level)
    : wxFilterOutputStream(stream)
{
    Init(level);
}

wxBZipOutputStream::wxBZipOutputStream(wxOutputStream* stream, int level)
    : wxFilterOutputStream(stream)
{
    Init(level);
}

wxBZipOutputStream::~wxBZipOutputStream()
{
    // Only a successful Init leaves library state to release; m_ready is false when Init failed.
    if (m_ready)
        BZ2_bzCompressEnd(&m_bz);
}

void wxBZipOutputStream::Init(int level)
{
    // Verbosity 0 and work factor 0, which selects the library's default fallback threshold.
    if (BZ2_bzCompressInit(&m_bz, level, 0, 0) != BZ_OK) {
        m_errorText = "Could not initialize bzip compression engine!";
        wxLogSysError("%s", m_errorText);
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return;
    }
    m_ready = true;
}

// Only the first text is kept for GetErrorText. Each later failure is still logged and shown.
void wxBZipOutputStream::Fail(const wxString& text)
{
    if (m_errorText.empty())
        m_errorText = text;
    m_lasterror = wxSTREAM_WRITE_ERROR;
    wxLogError("%s", text);
    // Compression runs on session threads: the box is left to the GUI thread.
    // Without an application (tools, tests) the log line is all there is.
    if (HasAppServices())
        AppServices().ShowMessage(text, "Message");
}

bool wxBZipOutputStream::WritePiece(size_t count)
{
    if (count == 0)
        return true;
    // A short write by the parent counts as a failure, and so does DurableOutputStream's 0 when
    // the disk is full.
    if (m_parent_o_stream->Write(m_out, count).LastWrite() != count) {
        Fail("Broke");
        return false;
    }
    return true;
}

size_t wxBZipOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    // Once an error is recorded, nothing more reaches the parent. Returning 0 makes the toolkit
    // report a short write to the caller.
    if (!m_ready || m_lasterror != wxSTREAM_NO_ERROR || size == 0)
        return 0;
    const char* p = static_cast<const char*>(buffer);
    size_t left = size;
    while (left > 0) {
        // avail_in is an unsigned int. A 3 GiB write therefore goes in three slices of 1 GiB, each
        // cast safely.
        const size_t slice = std::min(left, kMaxSlice);
        m_bz.next_in = const_cast<char*>(p);
        m_bz.avail_in = static_cast<unsigned>(slice);
        // Each BZ_RUN call takes input while m_out has room. m_out is emptied to the parent after
        // every call, so the loop ends only when the library has taken the whole slice. The
        // library may hold some of it internally until Finish.
        while (m_bz.avail_in > 0) {
            m_bz.next_out = m_out;
            m_bz.avail_out = sizeof m_out;
            // After Close the library is idle and answers BZ_SEQUENCE_ERROR.
            const int rc = BZ2_bzCompress(&m_bz, BZ_RUN);
            if (rc != BZ_RUN_OK) {
                Fail(wxString::Format("BrokeC %i", rc));
                return 0;
            }
            if (!WritePiece(sizeof m_out - m_bz.avail_out))
                return 0;
        }
        p += slice;
        left -= slice;
    }
    return size;
}

bool wxBZipOutputStream::Finish()
{
    // No further input. BZ_FINISH_OK means more output is pending, so the call repeats, emptying
    // m_out each round, until BZ_STREAM_END.
    m_bz.next_in = nullptr;
    m_bz.avail_in = 0;
    for (;;) {
        m_bz.next_out = m_out;
        m_bz.avail_out = sizeof m_out;
        const int rc = BZ2_bzCompress(&m_bz, BZ_FINISH);
        if (rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
            Fail("ErrorFK");
            return false;
        }
        if (!WritePiece(sizeof m_out - m_bz.avail_out))
            return false;
        if (rc == BZ_STREAM_END)
            break;
    }
    // Marks the end as written, so a second Close does not run Finish again.
    m_finished = true;
    return true;
}

bool wxBZipOutputStream::Close()
{
    // After a failure the stream is left without its end, so that what
    // reached the parent can never pass for a whole stream.
    bool ok = m_ready && m_lasterror == wxSTREAM_NO_ERROR;
    if (ok && !m_finished)
        ok = Finish();
    // Runs even after a failure, so the parent is still closed.
    const bool parentOk = wxFilterOutputStream::Close();
    return ok && parentOk;
}

// ---------------------------------------------------------------------------
// wxBZipInputStream

wxBZipInputStream::wxBZipInputStream(wxInputStream& stream, bool small)
    : wxFilterInputStream(stream), m_small(small)
{
    Init();
}

wxBZipInputStream::wxBZipInputStream(wxInputStream* stream, bool small)
    : wxFilterInputStream(stream), m_small(small)
{
    Init();
}

wxBZipInputStream::~wxBZipInputStream()
{
    if (m_ready)
        BZ2_bzDecompressEnd(&m_bz);
}

void wxBZipInputStream::Init()
{
    // Clears the allocator fields so the library uses its defaults. This is needed because
    // StartNextStream calls Init again on a used bz_stream.
    m_bz = bz_stream{};
    if (BZ2_bzDecompressInit(&m_bz, 0, m_small ? 1 : 0) != BZ_OK) {
        m_errorText = "Could not initialize bzip decompression engine!";
        wxLogSysError("%s", m_errorText);
        m_lasterror = wxSTREAM_READ_ERROR;
        return;
    }
    m_ready = true;
}

void wxBZipInputStream::Fail(const wxString& text)
{
    if (m_errorText.empty())
        m_errorText = text;
    m_lasterror = wxSTREAM_READ_ERROR;
}

// Called only once every buffered byte is consumed, so dropping the old contents loses nothing.
void wxBZipInputStream::Refill()
{
    m_pos = m_fill = 0;
    // After the parent's end no further parent reads happen; m_fill stays 0.
    if (m_parentEnded)
        return;
    m_fill = m_parent_i_stream->Read(m_in, sizeof m_in).LastRead();
    if (m_fill > 0) {
        m_anyInput = true;
        return;
    }
    m_parentEnded = true;
    // Zero bytes can mean an end or a failure; the parent's error state decides which.
    m_parentFailed = m_parent_i_stream->GetLastError() == wxSTREAM_READ_ERROR;
}

bool wxBZipInputStream::StartNextStream()
{
    // Ends the finished decoder and creates a fresh one. Bytes still in m_in from m_pos on feed
    // the next stream. Returns false when Init fails, with the error state already set.
    BZ2_bzDecompressEnd(&m_bz);
    m_ready = false;
    Init();
    m_streamEnded = false;
    return m_ready;
}

size_t wxBZipInputStream::OnSysRead(void* buffer, size_t size)
{
    if (size == 0 || !m_ready || m_lasterror != wxSTREAM_NO_ERROR)
        return 0;
    char* out = static_cast<char*>(buffer);
    size_t produced = 0;
    for (;;) {
        if (m_streamEnded) {
            // Hand over what this stream gave before looking for another one,
            // so a reader is never kept waiting for bytes that need not come.
            if (produced > 0)
                return produced;
            // At least one more byte is needed to decide whether another stream follows.
            if (m_pos == m_fill)
                Refill();
            if (m_parentFailed) {
                Fail("the compressed data could not be read");
                return produced;
            }
            // The parent has ended with nothing left over: a clean end after a complete stream.
            if (m_pos == m_fill) {
                m_lasterror = wxSTREAM_EOF;
                return produced;
            }
            if (!StartNextStream())
                return produced;
        }

        // For example, m_fill 5000 and m_pos 1200 give inBefore 3800. A 65536-byte request with
        // nothing produced yet gives outRoom 65536. If the library leaves avail_in 0, consumed is
        // 3800 and m_pos becomes 5000.
        const size_t inBefore = m_fill - m_pos;
        const size_t outRoom = std::min(size - produced, static_cast<size_t>(UINT_MAX));
        m_bz.next_in = m_in + m_pos;
        m_bz.avail_in = static_cast<unsigned>(inBefore);
        m_bz.next_out = out + produced;
        m_bz.avail_out = static_cast<unsigned>(outRoom);
        const int rc = BZ2_bzDecompress(&m_bz);
        const size_t consumed = inBefore - m_bz.avail_in;
        const size_t made = outRoom - m_bz.avail_out;
        m_pos += consumed;
        produced += made;

        if (rc == BZ_STREAM_END) {
            m_streamEnded = true;
            continue;
        }
        if (rc != BZ_OK) {
            Fail(DescribeDecompressError(rc));
            return produced;
        }
        if (produced == size)
            return produced;
        // Progress was made, so another call may make more.
        if (made > 0 || consumed > 0)
            continue;

        // The library can go no further without more input.
        if (produced > 0)
            return produced;
        // Input remains and there is room for output, yet the library moved nothing. This is
        // treated as damaged data.
        if (m_pos < m_fill) {
            Fail(DescribeDecompressError(BZ_DATA_ERROR));
            return produced;
        }
        Refill();
        if (m_parentFailed) {
            Fail("the compressed data could not be read");
            return produced;
        }
        // The parent has ended while the current stream is still unfinished.
        if (m_fill == 0) {
            // For example, a zero-length file never delivers a byte, so it reads as a clean, empty
            // result, and Decompress writes an empty file.
            if (!m_anyInput) {
                // No bytes at all: an empty container, nothing to deliver.
                m_lasterror = wxSTREAM_EOF;
                return 0;
            }
            Fail("the compressed data ends before the end of its stream");
            return produced;
        }
    }
}

// ---------------------------------------------------------------------------
// wxBZipClassFactory

namespace {
// The single instance, created at static initialization.
wxBZipClassFactory g_bzipClassFactory;
}

wxBZipClassFactory::wxBZipClassFactory()
{
    // Only this global instance registers itself, so factories created elsewhere are never added
    // to the toolkit's list.
    if (this == &g_bzipClassFactory)
        PushFront();
}

// Unregisters at destruction so the toolkit's list keeps no dangling entry.
wxBZipClassFactory::~wxBZipClassFactory() { Remove(); }

// Each list ends with a null pointer. An unknown type gets an empty list.
const wxChar* const* wxBZipClassFactory::GetProtocols(wxStreamProtocolType type) const
{
    static const wxChar* const protocols[] = {wxT("bzip"), wxT("bzip2"), nullptr};
    static const wxChar* const mimeTypes[] = {wxT("application/x-bzip"),
                                              wxT("application/x-bzip-compressed-tar"), nullptr};
    static const wxChar* const encodings[] = {wxT("bzip"), wxT("bzip2"), nullptr};
    static const wxChar* const extensions[] = {wxT(".bz"), wxT(".bz2"), nullptr};
    static const wxChar* const none[] = {nullptr};
    switch (type) {
    case wxSTREAM_PROTOCOL:
        return protocols;
    case wxSTREAM_MIMETYPE:
        return mimeTypes;
    case wxSTREAM_ENCODING:
        return encodings;
    case wxSTREAM_FILEEXT:
        return extensions;
    default:
        return none;
    }
}

wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream& stream) const
{
    return new wxBZipInputStream(stream);
}

wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream& stream) const
{
    // Level 4 uses 400,000-byte blocks.
    return new wxBZipOutputStream(stream, 4);
}

wxFilterInputStream* wxBZipClassFactory::NewStream(wxInputStream* stream) const
{
    return new wxBZipInputStream(stream);
}

wxFilterOutputStream* wxBZipClassFactory::NewStream(wxOutputStream* stream) const
{
    return new wxBZipOutputStream(stream, 4);
}
