/*
 * Runs XmlParser, through small subclasses, on files and zip entries written to a temporary
 * folder, and compares what reaches the handlers and the log with literal lists. Elements go to
 * IsMatch until it calls SetStart; from then on start and end callbacks are delivered until
 * SetFinish, and RecordingParser keeps them as strings. With false as the second argument of
 * ParserXmlFile the text goes to OnProcess in overlapping windows instead. The last test lets
 * parsers on several threads share two counters, which shows whether two reads ever overlap.
 */
#include "config/xml_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"
#include "os/log.h"
#include "os/log_capture.h"
#include "utils/zip_pack.h"

namespace {

using android::LogCapture;
using android::sp;
using android::Vantrix::XmlParser;
using android::Vantrix::ZipPack;
using vantrix_test::TempDir;

// Records every callback as text: "start:name{k=v,...}" and "end:name". Its section is the
// element named `section`; the section's end finishes the read.
class RecordingParser : public XmlParser {
  public:
    explicit RecordingParser(const std::string &section) : XmlParser("test.xml"), mSection(section)
    {
    }

    // SetStart turns delivery on, and the element that matched is itself the first one delivered.
    // For the section "Section", Before gives false and leaves no trace in `calls`, while Section
    // gives true and is recorded.
    bool IsMatch(const std::string &name) override
    {
        // sawFinish is not reset by a new read, so with acceptAfterFinish false the object takes
        // no further section once one has ended, in later reads too.
        if (name == mSection && (acceptAfterFinish || !sawFinish)) {
            SetStart();
            return true;
        }
        return false;
    }
    // Attributes are written in the order the container yields them, which is by name and not by
    // place in the file: name="s" followed by a="..." is recorded as {a=...,name=s}.
    void OnStartElement(const std::string &name, const Attributes &attributes) override
    {
        // Thrown before anything is recorded, so the failing element is missing from `calls`. An
        // empty throwOn equals no element name, which makes it the "off" value.
        if (throwOn == name) {
            throw std::runtime_error("boom");
        }
        std::string text = "start:" + name + "{";
        bool first = true;
        for (const auto &a : attributes) {
            text += (first ? "" : ",") + a.first + "=" + a.second;
            first = false;
        }
        calls.push_back(text + "}");
    }
    // The end is recorded before SetFinish is called. Depth is not counted, so an inner element
    // with the section's name would finish the section as well.
    void OnEndElement(const std::string &name) override
    {
        calls.push_back("end:" + name);
        if (name == mSection) {
            SetFinish();
            sawFinish = true;
        }
    }

    std::vector<std::string> calls;
    bool sawFinish = false;
    bool acceptAfterFinish = true;
    std::string throwOn;

  private:
    std::string mSection;
};

// Collects the buffer-mode windows; stops when `wanted` is seen.
class WindowParser : public XmlParser {
  public:
    WindowParser() : XmlParser("buf.txt") {}
    bool IsMatch(const std::string &) override { return false; }
    void OnStartElement(const std::string &, const Attributes &) override {}
    void OnEndElement(const std::string &) override {}
    bool OnProcess(std::string_view text) override
    {
        sizes.push_back(text.size());
        // Searching for an empty string succeeds at 0, so without the first check a parser that
        // wants nothing would stop at its first window. The size is noted before this, so the
        // window with the match counts too.
        if (!wanted.empty() && text.find(wanted) != std::string_view::npos) {
            found = true;
            return true;
        }
        return false;
    }

    std::string wanted;
    bool found = false;
    std::vector<size_t> sizes;
};

class XmlParserTest : public testing::Test {
  protected:
    TempDir dir;
    LogCapture capture;
};

TEST_F(XmlParserTest, OnlyTheSectionAndWhatFollowsItAreDelivered)
{
    std::string path = dir.WriteFile("a.xml",
                                     "<root>\n"
                                     "  <Before x=\"1\"><Inner/></Before>\n"
                                     "  <Section name=\"s\" a=\"&lt;v&gt;\">\n"
                                     "    <Item id=\"7\" text=\"two words\"/>\n"
                                     "    <!-- comment --><Item id=\"8\">text is ignored</Item>\n"
                                     "  </Section>\n"
                                     "  <After y=\"2\"/>\n"
                                     "  <Section name=\"again\"/>\n"
                                     "</root>\n");
    sp<RecordingParser> parser = new RecordingParser("Section");
    // A finish does not stop the read inside a chunk, so the second Section would be recorded too
    // if IsMatch accepted it; the next test shows that.
    parser->acceptAfterFinish = false;
    EXPECT_EQ(parser->ParserXmlFile(path, true), 0);
    EXPECT_EQ(parser->calls, (std::vector<std::string>{
                                 "start:Section{a=<v>,name=s}",
                                 "start:Item{id=7,text=two words}",
                                 "end:Item",
                                 "start:Item{id=8}",
                                 "end:Item",
                                 "end:Section",
                             }));
    EXPECT_FALSE(parser->IsStart());
    EXPECT_TRUE(parser->IsFinish());
}

TEST_F(XmlParserTest, AfterFinishTheSameChunkStillOffersElementsToIsMatch)
{
    std::string path = dir.WriteFile("b.xml",
                                     "<root><Section n=\"1\"><X/></Section>"
                                     "<Other/><Section n=\"2\"/></root>");
    sp<RecordingParser> parser = new RecordingParser("Section");
    EXPECT_EQ(parser->ParserXmlFile(path, true), 0);
    EXPECT_EQ(parser->calls,
              (std::vector<std::string>{"start:Section{n=1}", "start:X{}", "end:X", "end:Section",
                                        "start:Section{n=2}", "end:Section"}));
}

TEST_F(XmlParserTest, FinishStopsBeforeTheNextChunk)
{
    // The section sits in the first chunk; the rest is long and broken, and is never read.
    std::string text = "<root><Section/>";
    // The opening is 16 bytes, so with chunks of 4096 the broken markup starts at 16 + 3 * 4096 =
    // 12304, in the fourth chunk. A parser that read on after the finish would meet it and return
    // -1.
    text += std::string(3 * XmlParser::kChunkSize, ' ');
    text += "<broken <<< & </root";
    std::string path = dir.WriteFile("c.xml", text);
    sp<RecordingParser> parser = new RecordingParser("Section");
    EXPECT_EQ(parser->ParserXmlFile(path, true), 0);
    EXPECT_EQ(parser->calls, (std::vector<std::string>{"start:Section{}", "end:Section"}));
}

TEST_F(XmlParserTest, PrefixedAttributesAreStoredUnderTheirLocalName)
{
    // The element loses its prefix as well, which is why a:Section matches "Section". Both a:dup
    // and b:dup become dup, and the one later in the file replaces the earlier.
    std::string path = dir.WriteFile("ns.xml",
                                     "<r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\">"
                                     "<a:Section a:key=\"1\" plain=\"p\" b:other=\"2\" "
                                     "a:dup=\"first\" b:dup=\"second\"/></r>");
    sp<RecordingParser> parser = new RecordingParser("Section");
    EXPECT_EQ(parser->ParserXmlFile(path, true), 0);
    ASSERT_FALSE(parser->calls.empty());
    EXPECT_EQ(parser->calls[0], "start:Section{dup=second,key=1,other=2,plain=p}");
}

TEST_F(XmlParserTest, MalformedSecondChunkFailsAfterTheFirstWasDelivered)
{
    std::string text = "<root><Section><A n=\"1\"/>";
    // The text before the padding is 25 bytes, so B and the bad tag lie past 4096, in the second
    // chunk. Section and A have been delivered by then, and the failure does not take them back.
    text += std::string(XmlParser::kChunkSize, ' ');
    text += "<B n=\"2\"/><C <<< /></Section></root>";
    std::string path = dir.WriteFile("d.xml", text);
    sp<RecordingParser> parser = new RecordingParser("Section");
    EXPECT_EQ(parser->ParserXmlFile(path, true), -1);
    ASSERT_GE(parser->calls.size(), 2u);
    EXPECT_EQ(parser->calls[1], "start:A{n=1}");
    EXPECT_EQ(capture.Count("ReadXmlFile xml parse chunk failed: "), 1u);
}

TEST_F(XmlParserTest, BadFilesFailWithTheirMessage)
{
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        deep += "<d>";
    }
    std::string binary;
    for (int i = 0; i < 20000; ++i) {
        binary += static_cast<char>((i * 7919) & 0xff);
    }
    struct Case {
        const char *name;
        std::string content;
        std::string message;  // a fragment of the expected error line
    } cases[] = {
        {"empty.xml", "", "ReadXmlFile file formate err, "},
        {"truncated.xml", "<root><Section a=\"1\"><Item", "ReadXmlFile xml parse chunk failed: "},
        {"unclosed.xml", "<root><Section/>", "ReadXmlFile xml parse chunk failed: "},
        {"binary.xml", binary, "ReadXmlFile xml parse chunk failed: "},
        {"deep.xml", "<root>" + deep, "ReadXmlFile xml parse chunk failed: "},
        {"two-roots.xml", "<a/><b/>", "ReadXmlFile xml parse chunk failed: "},
        {"entity.xml", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
         "ReadXmlFile xml parse chunk failed: "},
    };
    for (const auto &c : cases) {
        capture.Clear();
        std::string path = dir.WriteFile(c.name, c.content);
        sp<RecordingParser> parser = new RecordingParser("never");
        EXPECT_EQ(parser->ParserXmlFile(path, true), -1) << c.name;
        EXPECT_EQ(capture.Count(c.message), 1u) << c.name;
    }
    capture.Clear();
    sp<RecordingParser> parser = new RecordingParser("Section");
    std::string missing = dir.Sub("missing.xml");
    EXPECT_EQ(parser->ParserXmlFile(missing, true), -1);
    EXPECT_TRUE(
        capture.Contains(android::ANDROID_LOG_ERROR, "ReadXmlFile not open file " + missing));
    // The first case of the loop left this empty file behind. It is read again to check that the
    // message carries the path, which the table cannot know.
    std::string empty = dir.Sub("empty.xml");
    EXPECT_EQ(parser->ParserXmlFile(empty, true), -1);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "ReadXmlFile file formate err, " + empty + ":"));
    // A good file read after the failures is read normally.
    std::string good = dir.WriteFile("good.xml", "<root><Section ok=\"yes\"/></root>");
    EXPECT_EQ(parser->ParserXmlFile(good, true), 0);
    EXPECT_EQ(parser->calls, (std::vector<std::string>{"start:Section{ok=yes}", "end:Section"}));
}

TEST_F(XmlParserTest, HandlerThatThrowsFailsTheReadOnly)
{
    std::string path = dir.WriteFile("t.xml", "<r><Section><Bad/><Later/></Section></r>");
    sp<RecordingParser> parser = new RecordingParser("Section");
    parser->throwOn = "Bad";
    EXPECT_EQ(parser->ParserXmlFile(path, true), -1);
    EXPECT_EQ(parser->calls, (std::vector<std::string>{"start:Section{}"}));
    parser->throwOn.clear();
    parser->calls.clear();
    EXPECT_EQ(parser->ParserXmlFile(path, true), 0);
    // Section, Bad and Later give a start and an end each, 3 * 2 = 6. The read that threw has left
    // nothing behind in the parser that would stop this one.
    EXPECT_EQ(parser->calls.size(), 6u);
}

TEST_F(XmlParserTest, BufferModeHandsOverlappingWindows)
{
    // "NEEDLE" straddles the boundary between the first and second block.
    std::string text(XmlParser::kChunkSize - 3, 'x');
    // The text is 4093 + 6 + 8192 = 12291 bytes, read in blocks of 4096, 4096, 4096 and 3. The
    // word starts at 4093, with three letters on either side of the border.
    text += "NEEDLE";
    text += std::string(2 * XmlParser::kChunkSize, 'y');
    std::string path = dir.WriteFile("buf.txt", text);
    sp<WindowParser> parser = new WindowParser();
    parser->wanted = "NEEDLE";
    EXPECT_EQ(parser->ParserXmlFile(path, false), 0);
    EXPECT_TRUE(parser->found);
    // A window is the block before joined to the new one. The first ends in "NEE"; the second, 2 *
    // 4096 bytes, holds the whole word, and true from OnProcess ends the read there with success.
    EXPECT_EQ(parser->sizes, (std::vector<size_t>{4096, 8192}));

    // Not found: every window is offered, each at most two blocks, and the read succeeds.
    parser = new WindowParser();
    parser->wanted = "ABSENT";
    EXPECT_EQ(parser->ParserXmlFile(path, false), 0);
    EXPECT_FALSE(parser->found);
    EXPECT_EQ(parser->sizes, (std::vector<size_t>{4096, 8192, 8192, 4096 + 3}));

    std::string missing = dir.Sub("none.txt");
    EXPECT_EQ(parser->ParserXmlFile(missing, false), -1);
    EXPECT_TRUE(capture.Contains(android::ANDROID_LOG_ERROR,
                                 "ReadXmlFileWithBuf not open file " + missing));
}

TEST_F(XmlParserTest, ZipEntryIsParsed)
{
    std::string xml =
        dir.WriteFile("in/rules.xml",
                      "<root><Section v=\"1\"><Item/></Section></root>" + std::string(10000, '\n'));
    std::string junk = dir.WriteFile("in/junk.bin", std::string(5000, '\x01'));
    std::string truncated = dir.WriteFile("in/cut.xml", "<root><Section v=\"2\"><Item");
    sp<ZipPack> pack = new ZipPack();
    std::string zipPath = dir.Sub("cfg.zip");
    ASSERT_TRUE(pack->CreateZip(zipPath));
    pack->AddFiles({xml, junk, truncated});
    pack->Close();

    sp<RecordingParser> parser = new RecordingParser("Section");
    // The pack names an entry by the file's absolute path without the leading slash, so substr(1)
    // turns a path into its entry name.
    EXPECT_EQ(parser->ParserZipXmlFile(zipPath, xml.substr(1)), 0);
    EXPECT_EQ(parser->calls, (std::vector<std::string>{"start:Section{v=1}", "start:Item{}",
                                                       "end:Item", "end:Section"}));

    struct Case {
        std::string zip;
        std::string entry;
        std::string message;
    } cases[] = {
        {zipPath, junk.substr(1), "operator() xml parse chunk failed: "},
        {zipPath, truncated.substr(1), "operator() xml parse chunk failed: "},
        {zipPath, "no/such/entry.xml",
         "ParserZipXmlFile no/such/entry.xml not found in " + zipPath},
        {dir.Sub("none.zip"), "x.xml", "Open unzip file failed " + dir.Sub("none.zip")},
        {xml, "x.xml", "Open unzip file failed " + xml},
    };
    for (const auto &c : cases) {
        capture.Clear();
        parser->calls.clear();
        EXPECT_EQ(parser->ParserZipXmlFile(c.zip, c.entry), -1) << c.entry;
        EXPECT_GE(capture.Count(c.message), 1u) << c.entry;
    }
    // A good entry after the failures.
    parser->calls.clear();
    EXPECT_EQ(parser->ParserZipXmlFile(zipPath, xml.substr(1)), 0);
    EXPECT_EQ(parser->calls.size(), 4u);
}

// Counts how many readers are inside a handler at the same moment, across all parsers.
class OverlapParser : public RecordingParser {
  public:
    // The counters are references shared by the parsers of all threads, so they must outlive them.
    // The section is the root element, so that every element of the file passes through
    // OnStartElement.
    OverlapParser(std::atomic<int> &inside, std::atomic<int> &most)
        : RecordingParser("root"), mInside(inside), mMost(most)
    {
    }
    void OnStartElement(const std::string &name, const Attributes &attributes) override
    {
        int now = ++mInside;
        int seen = mMost.load();
        // Raises mMost to `now` unless it is already as high. A failed exchange loads the current
        // value into `seen`, so the loop ends once another thread has stored a number at least as
        // large.
        while (now > seen && !mMost.compare_exchange_weak(seen, now)) {
        }
        // Long enough for another reader to get in if nothing kept it out.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        RecordingParser::OnStartElement(name, attributes);
        --mInside;
    }

  private:
    std::atomic<int> &mInside;
    std::atomic<int> &mMost;
};

TEST_F(XmlParserTest, ReadsFromManyThreadsAreSerialised)
{
    std::string text = "<root>";
    for (int i = 0; i < 300; ++i) {
        text += "<Section i=\"" + std::to_string(i) + "\"/>";
    }
    text += "</root>";
    std::string path = dir.WriteFile("many.xml", text);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    // One slot per thread, sized before the threads start: each writes its own element, and the
    // vector does not move under them.
    std::vector<size_t> counts(4, 0);
    // Each thread has parsers of its own: only the one process-wide lock keeps them apart.
    for (size_t t = 0; t < counts.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                sp<OverlapParser> parser = new OverlapParser(inside, most);
                if (parser->ParserXmlFile(path, true) == 0) {
                    counts[t] += parser->calls.size();
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(most.load(), 1);
    for (size_t count : counts) {
        // The root and 300 Section elements give 2 * 301 = 602 calls a read, so five rounds give
        // 3010. A failed read adds nothing and shows up here as a short count.
        EXPECT_EQ(count, 5u * 602u);
    }
}

}  // namespace
