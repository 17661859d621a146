#include "config/xml_parser.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "os/log.h"
#include "os/mutex.h"
#include "os/trace.h"
#include "os/unique_fd.h"
#include "utils/rule_file.h"
#include "utils/zip_reader.h"

namespace android {
namespace Vantrix {
namespace {

struct ParserCtxtFree {
    void operator()(xmlParserCtxt *ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using UniqueParserCtxt = std::unique_ptr<xmlParserCtxt, ParserCtxtFree>;

// libxml2's parser set-up and clean-up are process-wide, so reads run one at a time.
Mutex &XmlLock()
{
    static Mutex lock;
    return lock;
}

// libxml2's own report of a parse error goes to the log instead of raw standard error.
#if LIBXML_VERSION >= 21200
void OnXmlError(void *ctx, const xmlError *error)
{
#else
void OnXmlError(void *ctx, xmlErrorPtr error)
{
#endif
    if (error == nullptr || error->message == nullptr) {
        return;
    }
    std::string message = error->message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    ALOGD("%s xmlParseChunk line %d: %s", __func__, error->line, message.c_str());
    if (ctx != nullptr && error->level >= XML_ERR_ERROR) {
        RecordXmlError(static_cast<XmlParser *>(ctx), error->line, message);
    }
}

void PrepareHandler(xmlSAXHandler *handler)
{
    memset(handler, 0, sizeof(*handler));
    handler->initialized = XML_SAX2_MAGIC;
    handler->startElementNs = OnStartElementNs;
    handler->endElementNs = OnEndElementNs;
    handler->serror = OnXmlError;
}

// Loads libxml2's global state once; it is never cleaned up, because a clean-up would pull
// the state from under any other user of the library in the process.
void InitLibXml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

UniqueParserCtxt NewPushContext(xmlSAXHandler *handler, XmlParser *parser, const char *first,
                                int firstSize, const std::string &name)
{
    UniqueParserCtxt ctxt(xmlCreatePushParserCtxt(handler, parser, first, firstSize, name.c_str()));
    if (ctxt) {
        // Configuration never names anything on the network.
        xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET);
    }
    return ctxt;
}

ssize_t ReadSome(int fd, char *buffer, size_t size)
{
    while (true) {
        ssize_t got = read(fd, buffer, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
}

std::string ChunkText(const char *data, size_t size)
{
    return std::string(data, size);
}

// libxml2's own account of why the parse stopped, without its line break.
void TakeParserError(xmlParserCtxt *ctxt, int *line, std::string *message)
{
    const xmlError *error = xmlCtxtGetLastError(ctxt);
    if (error == nullptr || error->message == nullptr) {
        *line = ctxt->input != nullptr ? ctxt->input->line : 0;
        *message = "not well-formed XML";
        return;
    }
    *line = error->line;
    *message = error->message;
    while (!message->empty() && (message->back() == '\n' || message->back() == ' ')) {
        message->pop_back();
    }
}

}  // namespace

XmlParser::XmlParser(const std::string &fileName) : mFileName(fileName) {}

XmlParser::~XmlParser() = default;

bool XmlParser::OnProcess(std::string_view)
{
    return true;
}

void XmlParser::SetStart()
{
    mStarted = true;
    mFinish = false;
}

void XmlParser::SetFinish()
{
    mFinish = true;
    mStarted = false;
}

void XmlParser::ResetFlags()
{
    mFinish = false;
    mStarted = false;
    mHandlerFailed = false;
    mReadError = ReadError();
}

void XmlParser::SetReadError(int line, const std::string &message)
{
    mReadError.line = line;
    mReadError.message = message;
}

int XmlParser::GetCurrentLine() const
{
    const auto *ctxt = static_cast<const xmlParserCtxt *>(mCurrentCtxt);
    if (ctxt == nullptr || ctxt->input == nullptr) {
        return 0;
    }
    const xmlParserInput *input = ctxt->input;
    int line = input->line;
    // The parser stands at the end of the start tag; its line is where the tag ends. An
    // attribute value never holds "<", so the tag starts at the nearest "<" before it, and
    // the line breaks in between lead back to the tag's first line. Should the tag's start
    // no longer be buffered, the line of its end is the best there is.
    if (input->base == nullptr || input->cur == nullptr || input->cur < input->base) {
        return line;
    }
    int breaks = 0;
    for (const xmlChar *p = input->cur; p > input->base;) {
        --p;
        if (*p == '<') {
            return line - breaks;
        }
        if (*p == '\n') {
            ++breaks;
        }
    }
    return line;
}

int XmlParser::ParserXmlFile(const std::string &path, bool sax)
{
    return sax ? ReadXmlFile(path, this) : ReadXmlFileWithBuf(path, this);
}

int ReadXmlFile(const std::string &path, XmlParser *parser)
{
    if (parser == nullptr) {
        return -1;
    }
    MutexLock lock(XmlLock());
    parser->ResetFlags();
    ScopedTrace trace("ReadXmlFile " + path);

    struct stat st {};
    UniqueFd fd = RuleFile::Open(path, st);
    if (!fd.ok()) {
        parser->SetReadError(0, std::string("cannot be opened: ") + strerror(errno));
        ALOGE("%s not open file %s", __func__, path.c_str());
        return -1;
    }
    char buffer[XmlParser::kChunkSize];
    ssize_t got = ReadSome(fd.get(), buffer, XmlParser::kFirstChunkSize);
    if (got <= 0) {
        parser->SetReadError(0, got == 0 ? "empty file" : "cannot be read");
        ALOGE("%s file formate err, %s:", __func__, path.c_str());
        return -1;
    }

    xmlSAXHandler handler;
    PrepareHandler(&handler);
    InitLibXml();
    UniqueParserCtxt ctxt = NewPushContext(&handler, parser, buffer, static_cast<int>(got), path);
    if (!ctxt) {
        parser->SetReadError(0, "cannot be parsed");
        ALOGE("%s create parser failed %s", __func__, path.c_str());
        return -1;
    }
    parser->mCurrentCtxt = ctxt.get();

    int result = 0;
    while (true) {
        got = ReadSome(fd.get(), buffer, sizeof(buffer));
        if (got < 0) {
            parser->SetReadError(0, "cannot be read");
            ALOGE("%s read file %s failed", __func__, path.c_str());
            result = -1;
            break;
        }
        if (got == 0) {
            // A document that ends early (no closing root) is an error too, not success.
            if (xmlParseChunk(ctxt.get(), nullptr, 0, 1) != 0 || parser->mHandlerFailed) {
                parser->NoteParseFailure(ctxt.get());
                ALOGE("%s xml parse chunk failed: %s", __func__, "");
                result = -1;
            }
            break;
        }
        if (xmlParseChunk(ctxt.get(), buffer, static_cast<int>(got), 0) != 0 ||
            parser->mHandlerFailed) {
            parser->NoteParseFailure(ctxt.get());
            ALOGE("%s xml parse chunk failed: %s", __func__,
                  ChunkText(buffer, static_cast<size_t>(got)).c_str());
            result = -1;
            break;
        }
        if (parser->mFinish) {
            break;
        }
    }
    parser->mCurrentCtxt = nullptr;
    return result;
}

namespace {

// Buffer mode over blocks of at most kChunkSize bytes that `nextBlock` copies to its
// argument (0 or less: no more): each window is the previous block followed by the current
// one, so that a fragment split across two blocks is seen whole.
template <typename NextBlock>
void ScanWindows(XmlParser *parser, const std::string &name, NextBlock nextBlock)
{
    char window[2 * XmlParser::kChunkSize];
    size_t previous = 0;
    while (true) {
        ssize_t got = nextBlock(window + previous);
        if (got <= 0) {
            break;
        }
        size_t current = static_cast<size_t>(got);
        bool stop = false;
        try {
            stop = parser->OnProcess(std::string_view(window, previous + current));
        } catch (const std::exception &e) {
            ALOGE("%s reader failed on %s: %s", "ReadXmlFileWithBuf", name.c_str(), e.what());
            stop = true;
        } catch (...) {
            ALOGE("%s reader failed on %s", "ReadXmlFileWithBuf", name.c_str());
            stop = true;
        }
        if (stop) {
            break;
        }
        memmove(window, window + previous, current);
        previous = current;
    }
}

}  // namespace

int ReadXmlFileWithBuf(const std::string &path, XmlParser *parser)
{
    if (parser == nullptr) {
        return -1;
    }
    MutexLock lock(XmlLock());
    parser->ResetFlags();
    ScopedTrace trace("ReadXmlFileWithBuf " + path);

    struct stat st {};
    UniqueFd fd = RuleFile::Open(path, st);
    if (!fd.ok()) {
        parser->SetReadError(0, std::string("cannot be opened: ") + strerror(errno));
        ALOGE("%s not open file %s", __func__, path.c_str());
        return -1;
    }
    ScanWindows(parser, path,
                [&fd](char *block) { return ReadSome(fd.get(), block, XmlParser::kChunkSize); });
    return 0;
}

int XmlParser::ParserXmlText(std::string_view text)
{
    MutexLock lock(XmlLock());
    ResetFlags();
    size_t offset = 0;
    ScanWindows(this, "text", [&text, &offset](char *block) {
        size_t size = std::min(kChunkSize, text.size() - offset);
        memcpy(block, text.data() + offset, size);
        offset += size;
        return static_cast<ssize_t>(size);
    });
    return 0;
}

int XmlParser::ParserZipXmlFile(const std::string &zipPath, const std::string &entryName)
{
    MutexLock lock(XmlLock());
    sp<ZipReader> reader = new ZipReader();
    // Read from the descriptor that was checked; one that could not be opened fails the
    // extraction as an archive that cannot be read does.
    struct stat st {};
    UniqueFd archive = RuleFile::Open(zipPath, st);
    reader->OpenFd(archive.get(), zipPath);
    ResetFlags();

    xmlSAXHandler handler;
    PrepareHandler(&handler);
    InitLibXml();
    UniqueParserCtxt ctxt = NewPushContext(&handler, this, nullptr, 0, entryName);
    if (!ctxt) {
        ALOGE("%s create parser failed %s", __func__, entryName.c_str());
        reader->Close();
        return -1;
    }
    mCurrentCtxt = ctxt.get();

    bool delivered = false;
    bool failed = false;
    char buffer[kChunkSize];
    bool extracted = reader->ExtractFile(
        entryName, buffer, sizeof(buffer),
        [this, &ctxt, &delivered, &failed](char *data, uint32_t, int readBytes) -> int {
            if (readBytes < 0) {
                failed = true;
                return -1;
            }
            delivered = true;
            int terminate = readBytes == 0 ? 1 : 0;
            if (xmlParseChunk(ctxt.get(), data, readBytes, terminate) != 0 || mHandlerFailed) {
                NoteParseFailure(ctxt.get());
                ALOGE("%s xml parse chunk failed: %s", __func__,
                      ChunkText(data, static_cast<size_t>(readBytes)).c_str());
                // libxml2 refuses every later chunk after a fatal error; stop here.
                failed = true;
                return 1;
            }
            return mFinish ? 1 : 0;
        });
    mCurrentCtxt = nullptr;
    ctxt.reset();
    reader->Close();
    reader.clear();

    if (extracted && !delivered) {
        ALOGW("%s %s not found in %s", __func__, entryName.c_str(), zipPath.c_str());
    }
    return (extracted && delivered && !failed) ? 0 : -1;
}

void XmlParser::NoteParseFailure(void *ctxt)
{
    if (mHandlerFailed) {
        SetReadError(GetCurrentLine(), "the reader failed on this element");
        return;
    }
    if (!mReadError.message.empty()) {
        return;  // libxml2 reported the cause as it found it
    }
    int line = 0;
    std::string message;
    TakeParserError(static_cast<xmlParserCtxt *>(ctxt), &line, &message);
    SetReadError(line, message);
}

void RecordXmlError(XmlParser *parser, int line, const std::string &message)
{
    if (parser->mReadError.message.empty()) {
        parser->SetReadError(line, message);
    }
}

void StopAfterHandlerFailure(XmlParser *parser)
{
    parser->mHandlerFailed = true;
    if (parser->mCurrentCtxt != nullptr) {
        xmlStopParser(static_cast<xmlParserCtxt *>(parser->mCurrentCtxt));
    }
}

void OnStartElementNs(void *ctx, const unsigned char *localname, const unsigned char *prefix,
                      const unsigned char *uri, int nbNamespaces, const unsigned char **namespaces,
                      int nbAttributes, int nbDefaulted, const unsigned char **attributes)
{
    std::string name = localname != nullptr ? reinterpret_cast<const char *>(localname) : "";
    auto *parser = static_cast<XmlParser *>(ctx);
    if (parser == nullptr) {
        ALOGD("%s local=%s parser is null. pre=%s,uri=%s,nb=%d,ns=%p,nb_de=%d", __func__,
              name.c_str(), prefix != nullptr ? reinterpret_cast<const char *>(prefix) : "",
              uri != nullptr ? reinterpret_cast<const char *>(uri) : "", nbNamespaces,
              static_cast<const void *>(namespaces), nbDefaulted);
        return;
    }
    // An exception must not unwind through libxml2's C frames: the read is stopped instead.
    try {
        if (!parser->IsStart() && !parser->IsMatch(name)) {
            return;
        }
        XmlParser::Attributes map;
        for (int i = 0; attributes != nullptr && i < nbAttributes; ++i) {
            const unsigned char *attrName = attributes[i * 5];
            const unsigned char *valueStart = attributes[i * 5 + 3];
            const unsigned char *valueEnd = attributes[i * 5 + 4];
            if (attrName == nullptr) {
                continue;
            }
            std::string value;
            if (valueStart != nullptr && valueEnd != nullptr && valueEnd >= valueStart) {
                value.assign(reinterpret_cast<const char *>(valueStart),
                             static_cast<size_t>(valueEnd - valueStart));
            }
            map[reinterpret_cast<const char *>(attrName)] = value;
        }
        parser->OnStartElement(name, map);
    } catch (const std::exception &e) {
        ALOGE("%s reader failed at %s: %s", __func__, name.c_str(), e.what());
        StopAfterHandlerFailure(parser);
    } catch (...) {
        ALOGE("%s reader failed at %s", __func__, name.c_str());
        StopAfterHandlerFailure(parser);
    }
}

void OnEndElementNs(void *ctx, const unsigned char *localname, const unsigned char *prefix,
                    const unsigned char *uri)
{
    auto *parser = static_cast<XmlParser *>(ctx);
    if (parser == nullptr) {
        ALOGI("%s parser is null. pre=%s,uri=%s", __func__,
              prefix != nullptr ? reinterpret_cast<const char *>(prefix) : "",
              uri != nullptr ? reinterpret_cast<const char *>(uri) : "");
        return;
    }
    if (!parser->IsStart()) {
        return;
    }
    std::string name = localname != nullptr ? reinterpret_cast<const char *>(localname) : "";
    try {
        parser->OnEndElement(name);
    } catch (const std::exception &e) {
        ALOGE("%s reader failed at %s: %s", __func__, name.c_str(), e.what());
        StopAfterHandlerFailure(parser);
    } catch (...) {
        ALOGE("%s reader failed at %s", __func__, name.c_str());
        StopAfterHandlerFailure(parser);
    }
}

}  // namespace Vantrix
}  // namespace android
