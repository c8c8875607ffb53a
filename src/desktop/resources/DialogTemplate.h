#pragma once
// Dialog templates as data. A template is a table of controls placed in dialog
// units; DialogBuilder (DialogBuilder.h) turns one into Qt widgets, and
// DialogUnits (DialogUnits.h) converts the units to pixels from the dialog font.
//
// How to add a dialog: write its table in a new source in this folder, e.g.
//
//     const ControlTemplate kMyControls[] = {
//         {1, ControlKind::DefaultButton, "OK", 8, 43, 35, 12},
//         {-1, ControlKind::Label, "Serial Port:", 8, 9, 40, 8, kLeft},
//     };
//     const DialogTemplate kMyDialog{42, "Caption", 112, 62, "System", 10, kPopup, kMyControls};
//
// and build it with DialogBuilder::Build(kMyDialog, dialogWidget). Controls whose
// window class is one of ours (charts, lamps, the link) are made by the caller
// through the builder's factory hook, the way a dialog's data exchange binds its
// static controls to those classes.
#include <cstdint>
#include <span>

namespace ambrevo::res {

enum class ControlKind {
    Label,         // static text
    GroupBox,      // framed caption around other controls
    Button,        // push button
    DefaultButton, // push button taken by Enter
    DropDownList,  // combo box without an edit field
    Edit,          // single-line edit box
    Icon,          // static icon (text names the icon resource)
    Custom,        // a static control that a window class of ours takes over
};

// Style bits of a control.
enum ControlStyle : uint32_t {
    kCenter = 0,         // text centred both ways (the default for labels)
    kLeft = 1u << 0,     // text at the top-left, wrapping (a plain left static)
    kRight = 1u << 1,    // text right-aligned
    kHidden = 1u << 2,   // created invisible
    kSunken = 1u << 3,   // sunken client edge with a static edge
    kRaised = 1u << 4,   // raised double (dialog-frame) edge
    kSorted = 1u << 5,   // list keeps its items sorted
    kDisabled = 1u << 6, // created disabled
    kTabStop = 1u << 7,  // reachable with Tab
    kNumber = 1u << 8,   // edit box takes digits only
};

// Style bits of a dialog.
enum DialogStyle : uint32_t {
    kChild = 1u << 0, // child window without caption (a form)
    kPopup = 1u << 1, // pop-up window with caption, system menu and modal frame
};

struct ControlTemplate {
    int id = -1; // -1 for controls the program never addresses
    ControlKind kind = ControlKind::Label;
    const char* text = "";                   // UTF-8; a drop-down list's items are separated by '\n'
    int x = 0, y = 0, width = 0, height = 0; // dialog units
    uint32_t style = kCenter;
};

struct DialogTemplate {
    int id = 0;
    const char* caption = "";
    int width = 0, height = 0; // dialog units
    const char* fontFace = ""; // the dialog font, asked for through Fonts.h
    int pointSize = 9;
    uint32_t style = kPopup;
    std::span<const ControlTemplate> controls;

    // The entry with this id, or nullptr (ids of -1 are never found).
    const ControlTemplate* Find(int controlId) const {
        if (controlId == -1)
            return nullptr;
        for (const auto& c : controls)
            if (c.id == controlId)
                return &c;
        return nullptr;
    }
};

} // namespace ambrevo::res
