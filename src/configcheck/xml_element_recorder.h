// Reads a whole XML rule file through the reader base and keeps every element with its
// attributes, the line of its start tag and its parent, for tools that inspect a file as a
// whole (the configuration checker). The daemon's own readers look only at the part they
// need; this one shows what they skip. One thread uses a recorder.
#ifndef VANTRIX_CONFIGCHECK_XML_ELEMENT_RECORDER_H
#define VANTRIX_CONFIGCHECK_XML_ELEMENT_RECORDER_H

#include <string>
#include <vector>

#include "config/xml_parser.h"

namespace android {
namespace Vantrix {

class XmlElementRecorder : public XmlParser {
  public:
    struct Element {
        std::string name;
        Attributes attributes;
        int line = 0;
        int parent = -1;  // index of the enclosing element; -1 for the root
        // Index just after its last descendant: the elements it encloses are those between.
        size_t end = 0;
    };

    XmlElementRecorder();
    ~XmlElementRecorder() override;

    // Reads the file in SAX mode; 0 on success, -1 on failure (GetReadError says why).
    // Elements read before a failure stay.
    int Read(const std::string &path);
    const std::vector<Element> &GetElements() const { return mElements; }
    // The attribute's value, or the empty text when absent.
    static std::string Value(const Element &element, const std::string &name);
    static bool Has(const Element &element, const std::string &name);
    // The nearest enclosing element named `name` (the element itself included), or -1.
    int FindAncestor(int index, const std::string &name) const;
    // The nearest enclosing element whose name starts with `prefix`, or -1.
    int FindAncestorWithPrefix(int index, const std::string &prefix) const;

    bool IsMatch(const std::string &name) override;
    void OnStartElement(const std::string &name, const Attributes &attributes) override;
    void OnEndElement(const std::string &name) override;

  private:
    std::vector<Element> mElements;
    std::vector<int> mOpen;  // the elements whose end has not come yet, innermost last
};

}  // namespace Vantrix
}  // namespace android

#endif  // VANTRIX_CONFIGCHECK_XML_ELEMENT_RECORDER_H
