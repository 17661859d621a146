// Base of every XML configuration reader: streams a file (or a zip entry) in 4096-byte
// chunks through libxml2's push parser and hands start and end elements with their
// attributes to the subclass, or hands a buffer-mode reader raw text windows. Every read in
// the process is serialised by one process-wide lock; the subclass protects its own data.
#ifndef VANTRIX_CONFIG_XML_PARSER_H
#define VANTRIX_CONFIG_XML_PARSER_H

#include <map>
#include <string>
#include <string_view>

#include "os/ref_base.h"

namespace android {
namespace Vantrix {

class XmlParser;

// Readers behind the two modes of XmlParser::ParserXmlFile; 0 on success, -1 on failure.
int ReadXmlFile(const std::string &path, XmlParser *parser);
int ReadXmlFileWithBuf(const std::string &path, XmlParser *parser);

// libxml2's SAX2 start-element and end-element handlers; ctx is the XmlParser.
void OnStartElementNs(void *ctx, const unsigned char *localname, const unsigned char *prefix,
                      const unsigned char *uri, int nbNamespaces, const unsigned char **namespaces,
                      int nbAttributes, int nbDefaulted, const unsigned char **attributes);
void OnEndElementNs(void *ctx, const unsigned char *localname, const unsigned char *prefix,
                    const unsigned char *uri);
// Marks the read in progress failed after a handler threw, and stops libxml2.
void StopAfterHandlerFailure(XmlParser *parser);
// Keeps libxml2's first error of the read in progress: it names the cause, later ones only
// its consequences.
void RecordXmlError(XmlParser *parser, int line, const std::string &message);

class XmlParser : public virtual RefBase {
  public:
    using Attributes = std::map<std::string, std::string>;

    // Why the last read failed, for tools that report on a file: the line the XML parser
    // stopped at (0 when the failure has no line, such as a file that cannot be opened) and
    // what it found there.
    struct ReadError {
        int line = 0;
        std::string message;
    };

    // Bytes pushed to the parser, or read per buffer-mode block, at a time.
    static constexpr size_t kChunkSize = 4096;
    // Bytes read before the parser is created, enough for libxml2 to guess the encoding.
    static constexpr size_t kFirstChunkSize = 4;

    explicit XmlParser(const std::string &fileName);
    ~XmlParser() override;

    // Asked for each start element while not started; true delivers that element.
    virtual bool IsMatch(const std::string &name) = 0;
    // Buffer mode: one window of file text (the previous block and the current one, at
    // most 8192 bytes); true stops the reading.
    virtual bool OnProcess(std::string_view text);
    virtual void OnStartElement(const std::string &name, const Attributes &attributes) = 0;
    virtual void OnEndElement(const std::string &name) = 0;

    // SAX mode with `sax` set, buffer mode without. 0 on success, -1 on failure.
    int ParserXmlFile(const std::string &path, bool sax);
    // Buffer mode over a text held in memory, in the same windows as a file of that text
    // gives. 0.
    int ParserXmlText(std::string_view text);
    // Parses the entry `entryName` of the archive at `zipPath`. 0 on success, -1 on failure.
    int ParserZipXmlFile(const std::string &zipPath, const std::string &entryName);

    // Called from OnStartElement during a SAX-mode read: the line of the element's "<"
    // (1-based). 0 in buffer mode, in zip mode and outside a read.
    int GetCurrentLine() const;
    // Empty message after a read that succeeded.
    const ReadError &GetReadError() const { return mReadError; }

    bool IsStart() const { return mStarted; }
    bool IsFinish() const { return mFinish; }
    void SetStart();
    void SetFinish();
    const std::string &GetFileName() const { return mFileName; }

  private:
    friend int ReadXmlFile(const std::string &path, XmlParser *parser);
    friend int ReadXmlFileWithBuf(const std::string &path, XmlParser *parser);
    friend void OnStartElementNs(void *ctx, const unsigned char *localname,
                                 const unsigned char *prefix, const unsigned char *uri,
                                 int nbNamespaces, const unsigned char **namespaces,
                                 int nbAttributes, int nbDefaulted,
                                 const unsigned char **attributes);
    friend void OnEndElementNs(void *ctx, const unsigned char *localname,
                               const unsigned char *prefix, const unsigned char *uri);
    friend void StopAfterHandlerFailure(XmlParser *parser);
    friend void RecordXmlError(XmlParser *parser, int line, const std::string &message);

    // Clears both flags and the last error at the start of a read.
    void ResetFlags();
    void SetReadError(int line, const std::string &message);
    // Records why libxml2 (its context `ctxt`) or a handler stopped the read.
    void NoteParseFailure(void *ctxt);

    // Written only by the thread that holds the process-wide lock during a read.
    bool mFinish = false;
    bool mStarted = false;
    // The libxml2 context of the read in progress, so that a handler can stop it.
    void *mCurrentCtxt = nullptr;
    // Set when a handler failed during the read in progress.
    bool mHandlerFailed = false;
    ReadError mReadError;

    // Constant after construction.
    const std::string mFileName;
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIG_XML_PARSER_H
