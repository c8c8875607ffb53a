#pragma once
// The document: the program keeps no document of its own, so a new document
// always succeeds and loading or storing reads and writes nothing.
#include <QObject>

namespace ambrevo {

class CControllerDoc : public QObject {
public:
    explicit CControllerDoc(QObject* parent = nullptr) : QObject(parent) {}
    bool OnNewDocument() { return true; }
    void Serialize() {}
    bool IsModified() const { return false; }
};

} // namespace ambrevo
