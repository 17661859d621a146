/*
 * Turns the parser's callbacks into a flat list of elements in document order, with indexes for
 * parent and end in place of a tree. A stack of open indexes links the callbacks: a start tag
 * pushes, an end tag pops and fixes the element's end. Read clears both lists, parses, and closes
 * what is still open, so the bounds are usable after a failure too.
 */
#include "configcheck/xml_element_recorder.h"

namespace android {
namespace Vantrix {

XmlElementRecorder::XmlElementRecorder() : XmlParser("") {}

XmlElementRecorder::~XmlElementRecorder() = default;

int XmlElementRecorder::Read(const std::string &path)
{
    // Makes the recorder reusable; a list obtained earlier from GetElements changes with it.
    mElements.clear();
    mOpen.clear();
    int result = ParserXmlFile(path, true);
    // Elements a malformed file never closes reach to its end.
    for (int open : mOpen) {
        mElements[static_cast<size_t>(open)].end = mElements.size();
    }
    mOpen.clear();
    return result;
}

std::string XmlElementRecorder::Value(const Element &element, const std::string &name)
{
    // Absent and empty look the same here; Has tells them apart.
    auto it = element.attributes.find(name);
    return it == element.attributes.end() ? std::string() : it->second;
}

bool XmlElementRecorder::Has(const Element &element, const std::string &name)
{
    return element.attributes.count(name) != 0;
}

int XmlElementRecorder::FindAncestor(int index, const std::string &name) const
{
    // A negative index comes straight back, so the parent of a root element can be passed in
    // unchecked.
    while (index >= 0 && mElements[static_cast<size_t>(index)].name != name) {
        index = mElements[static_cast<size_t>(index)].parent;
    }
    return index;
}

int XmlElementRecorder::FindAncestorWithPrefix(int index, const std::string &prefix) const
{
    while (index >= 0 &&
           mElements[static_cast<size_t>(index)].name.compare(0, prefix.size(), prefix) != 0) {
        index = mElements[static_cast<size_t>(index)].parent;
    }
    return index;
}

bool XmlElementRecorder::IsMatch(const std::string &)
{
    SetStart();
    return true;
}

void XmlElementRecorder::OnStartElement(const std::string &name, const Attributes &attributes)
{
    Element element;
    element.name = name;
    element.attributes = attributes;
    element.line = GetCurrentLine();
    // Read before this element's own index is pushed, or it would become its own parent.
    element.parent = mOpen.empty() ? -1 : mOpen.back();
    mElements.push_back(std::move(element));
    mOpen.push_back(static_cast<int>(mElements.size() - 1));
}

void XmlElementRecorder::OnEndElement(const std::string &)
{
    if (!mOpen.empty()) {
        // The list's size is now one past the last descendant. A root with two leaf children has
        // indexes 0, 1 and 2 and ends 3, 2 and 3.
        mElements[static_cast<size_t>(mOpen.back())].end = mElements.size();
        mOpen.pop_back();
    }
}

}  // namespace Vantrix
}  // namespace android
