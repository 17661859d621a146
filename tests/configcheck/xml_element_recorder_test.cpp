// The whole-file reader that tools use: every element with the line of its start tag, and
// the line where a malformed file stops.
#include "configcheck/xml_element_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/temp_dir.h"

namespace {

using android::sp;
using android::Vantrix::XmlElementRecorder;
using vantrix_test::TempDir;

std::vector<std::string> Summary(const XmlElementRecorder &recorder)
{
    std::vector<std::string> out;
    for (const auto &e : recorder.GetElements()) {
        out.push_back(e.name + "@" + std::to_string(e.line) + "<" + std::to_string(e.parent));
    }
    return out;
}

TEST(XmlElementRecorderTest, ElementsCarryTheLineOfTheirStartTag)
{
    TempDir dir;
    // A start tag over three lines is reported at its first line; a long run of comment
    // text pushes the last elements into later 4096-byte chunks.
    std::string filler = "<!--" + std::string(5000, 'x') + "\n-->\n";
    std::string text =
        "<?xml version=\"1.0\"?>\n"  // 1
        "<Root>\n"                   // 2
        "  <A x=\"1\"\n"             // 3
        "     y=\"a>b\"\n"           // 4
        "     z=\"2\">\n"            // 5
        "    <B/>\n"                 // 6
        "  </A>\n" +                 // 7
        filler +                     // 8, 9
        "  <C\n"                     // 10
        "   k=\"v\"/>\n"             // 11
        "</Root>\n";
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    ASSERT_EQ(recorder->Read(dir.WriteFile("a.xml", text)), 0);
    EXPECT_EQ(Summary(*recorder),
              (std::vector<std::string>{"Root@2<-1", "A@3<0", "B@6<1", "C@10<0"}));
    const auto &a = recorder->GetElements()[1];
    EXPECT_EQ(XmlElementRecorder::Value(a, "y"), "a>b");
    EXPECT_EQ(recorder->FindAncestor(2, "Root"), 0);
    EXPECT_EQ(recorder->FindAncestor(3, "A"), -1);
    EXPECT_TRUE(recorder->GetReadError().message.empty());
}

TEST(XmlElementRecorderTest, FailuresSayWhereAndWhy)
{
    TempDir dir;
    struct Case {
        const char *name;
        std::string text;  // not written when empty and the name says missing
        int line;
        const char *message;  // a part of the message
    } cases[] = {
        {"mismatched.xml", "<Root>\n  <A>\n  </B>\n</Root>\n", 3, "mismatch"},
        {"unclosed.xml", "<Root>\n  <A>\n", 2, "Extra content"},
        {"attribute.xml", "<Root>\n\n  <A x=1/>\n</Root>\n", 3, "AttValue"},
        {"empty.xml", "", 0, "empty file"},
    };
    for (const auto &c : cases) {
        sp<XmlElementRecorder> recorder = new XmlElementRecorder();
        EXPECT_EQ(recorder->Read(dir.WriteFile(c.name, c.text)), -1) << c.name;
        EXPECT_EQ(recorder->GetReadError().line, c.line) << c.name;
        EXPECT_NE(recorder->GetReadError().message.find(c.message), std::string::npos)
            << c.name << ": " << recorder->GetReadError().message;
    }
    sp<XmlElementRecorder> recorder = new XmlElementRecorder();
    EXPECT_EQ(recorder->Read(dir.Sub("missing.xml")), -1);
    EXPECT_EQ(recorder->GetReadError().message.rfind("cannot be opened", 0), 0u);
    // A later read starts clean.
    EXPECT_EQ(recorder->Read(dir.WriteFile("ok.xml", "<R/>")), 0);
    EXPECT_TRUE(recorder->GetReadError().message.empty());
}

}  // namespace
