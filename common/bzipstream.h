// bzip2 filter streams over any toolkit stream. The session's containers and
// single mails pass through these, so a stream never reports success for data
// it could not fully compress or fully decompress.
#pragma once

#include <bzlib.h>

#include <wx/stream.h>
#include <wx/string.h>

// Compresses everything written to it into one bzip2 stream on the parent.
// Data may be written in any number of pieces; Close() finishes the stream.
// A stream destroyed without Close() is left unfinished on purpose, so that
// an abandoned output can never pass for a complete one.
//
// Failures set the write error state, are logged, and are shown to the user
// through AppServices().ShowMessage ("BrokeC %i", "Broke", "ErrorFK"); the
// first one is kept in GetErrorText(). After a failure nothing more is written
// to the parent.
class wxBZipOutputStream : public wxFilterOutputStream {
public:
    // level 1 to 9: the block size in units of 100,000 bytes.
    wxBZipOutputStream(wxOutputStream& stream, int level);
    // Takes ownership of the parent.
    wxBZipOutputStream(wxOutputStream* stream, int level);
    ~wxBZipOutputStream() override;

    // Finishes the bzip2 stream (an empty one when nothing was written) and
    // closes an owned parent. False when anything written so far failed.
    bool Close() override;
    wxFileOffset GetLength() const override { return wxInvalidOffset; }

    const wxString& GetErrorText() const { return m_errorText; }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    void Init(int level);
    bool Finish();
    bool WritePiece(size_t count);
    void Fail(const wxString& text);

    bz_stream m_bz{};
    bool m_ready = false;    // the library state exists
    bool m_finished = false; // the end of the stream has been written
    char m_out[5000];
    wxString m_errorText;
};

// Decompresses the bzip2 data read from the parent. Reads return 0 at the end;
// GetLastError() then tells a clean end (wxSTREAM_EOF) from damaged,
// truncated or foreign input or a failing parent (wxSTREAM_READ_ERROR, with
// the reason in GetErrorText()). Streams that follow one another in the
// parent, as the bzip2 tool reads them, are decompressed in turn; bytes after
// the last stream that are not bzip2 data are an error. Parent input with no
// bytes at all is an empty, clean stream.
class wxBZipInputStream : public wxFilterInputStream {
public:
    // small: the library's slower low-memory decompression.
    explicit wxBZipInputStream(wxInputStream& stream, bool small = false);
    // Takes ownership of the parent.
    explicit wxBZipInputStream(wxInputStream* stream, bool small = false);
    ~wxBZipInputStream() override;

    // The parent's length and next byte say nothing about the decompressed data.
    wxFileOffset GetLength() const override { return wxInvalidOffset; }
    char Peek() override { return wxInputStream::Peek(); }

    const wxString& GetErrorText() const { return m_errorText; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    void Init();
    void Refill();
    bool StartNextStream();
    void Fail(const wxString& text);

    bz_stream m_bz{};
    bool m_small = false;
    bool m_ready = false;        // the library state exists
    bool m_streamEnded = false;  // the current bzip2 stream is complete
    bool m_parentEnded = false;  // the parent delivered its last byte
    bool m_parentFailed = false;
    bool m_anyInput = false;     // the parent delivered at least one byte
    char m_in[5000];
    size_t m_fill = 0; // bytes held in m_in
    size_t m_pos = 0;  // bytes of m_in the library has consumed
    wxString m_errorText;
};

// Lets the toolkit find the bzip2 streams by protocol, MIME type, encoding or
// file extension. One instance is registered for the whole run.
class wxBZipClassFactory : public wxFilterClassFactory {
public:
    wxBZipClassFactory();
    ~wxBZipClassFactory() override;

    const wxChar* const* GetProtocols(wxStreamProtocolType type = wxSTREAM_PROTOCOL) const override;

    // Input streams use normal decompression, output streams level 4.
    wxFilterInputStream* NewStream(wxInputStream& stream) const override;
    wxFilterOutputStream* NewStream(wxOutputStream& stream) const override;
    wxFilterInputStream* NewStream(wxInputStream* stream) const override;
    wxFilterOutputStream* NewStream(wxOutputStream* stream) const override;
};
