#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// A strict reader of small XML documents, for tests that check a document's
// structure: elements, attributes and text, with the five named entities and
// character references. Comments, processing instructions and a DOCTYPE are
// not expected and refused. Throws std::runtime_error on anything that is not
// well-formed.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::vector<std::unique_ptr<XmlElement>> children;
    std::string text;   // the text directly in the element

    // The attribute's value; throws when it is missing.
    const std::string& attribute(const std::string& key) const;
    double number(const std::string& key) const;
    bool has(const std::string& key) const { return attributes.count(key) > 0; }
    // Every element below this one (itself included) that the test accepts,
    // in document order.
    template <class Test>
    void collect(const Test& test, std::vector<const XmlElement*>& found) const
    {
        if (test(*this))
            found.push_back(this);
        for (const auto& child : children)
            child->collect(test, found);
    }
    // The first element below this one with that id; null when there is none.
    const XmlElement* byId(const std::string& id) const;
    // Its own text, then its children's, each the same way.
    std::string allText() const;
};

std::unique_ptr<XmlElement> parseXml(const std::string& document);
