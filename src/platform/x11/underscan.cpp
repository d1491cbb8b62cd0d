// Underscan, as X drivers for HDMI television panels offer it (amdgpu,
// radeon, nouveau): the driver shrinks the picture inside a border, so no
// pattern pixel lands on one panel pixel. It is the user's setting: the
// program only says so.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/platform_internal.h"
#include "platform/x11/x11.h"

namespace {

xcb_atom_t ExistingAtom(const char* name) {
    auto atom = Owned(xcb_intern_atom_reply(
        Connection, xcb_intern_atom(Connection, true, std::strlen(name), name), nullptr));
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string AtomName(xcb_atom_t atom) {
    auto name =
        Owned(xcb_get_atom_name_reply(Connection, xcb_get_atom_name(Connection, atom), nullptr));
    if (!name) {
        return "";
    }
    return std::string(xcb_get_atom_name_name(name.get()),
                       xcb_get_atom_name_name_length(name.get()));
}

// The output's "underscan" value as its atom's name; "" where it has none.
std::string UnderscanOf(xcb_randr_output_t output) {
    const xcb_atom_t property = ExistingAtom("underscan");
    if (property == xcb_atom_t{XCB_ATOM_NONE}) {
        return "";
    }
    auto value = Owned(xcb_randr_get_output_property_reply(
        Connection,
        xcb_randr_get_output_property(Connection, output, property, XCB_ATOM_ATOM, 0, 1, false,
                                      false),
        nullptr));
    if (!value || value->format != 32 || value->num_items != 1) {
        return "";
    }
    xcb_atom_t atom;
    std::memcpy(&atom, xcb_randr_get_output_property_data(value.get()), sizeof atom);
    return AtomName(atom);
}

}  // namespace

// "auto" leaves it to the driver, which cannot be asked what it chose: only
// "on" is said.
void WarnOfUnderscan() {
    if (ExtensionOpcode(&xcb_randr_id) == 0) {
        return;
    }
    std::string name;
    const xcb_randr_output_t output = CoveredRandrOutput(&name);
    if (output == 0 || UnderscanOf(output) != "on") {
        return;
    }
    Notice(
        "the X server's driver underscans %s (its RandR property \"underscan\" is on): the "
        "picture is shrunk inside a border, so no pattern pixel is one panel pixel; switch it "
        "off (xrandr --output %s --set underscan off) for a true test",
        name.c_str(), name.c_str());
}
