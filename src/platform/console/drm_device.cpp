// The display device through DRM/KMS: the connector the console is shown
// on (or the one asked for by its name, HDMI-A-1, Virtual-1), its CRTC and
// the mode it runs in now, and being the device's master while the pattern
// is up.
#include <fcntl.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/platform.h"

// Searches /dev/dri/card0 to card15 for a device with a connected connector and records, in the
// shared state here, its descriptor, CRTC, connector, name and current mode. OpenDrmDevice must
// succeed before the other functions, which read that state; DrmFd stays -1 until then. The mode
// is fixed at open, so the size and refresh reported later come from it, while listing reads the
// connectors afresh. TakeDrmMaster and DropDrmMaster bracket the time the program drives the
// display, and CloseDrmDevice drops master before closing.
int DrmFd = -1;
std::uint32_t CrtcId = 0;
std::uint32_t ConnectorId = 0;
std::string ConnectorName;

namespace {

// A missing card does not end the search: every number up to this bound is tried.
constexpr int MostCards = 16;

std::string DevicePath;
drmModeModeInfo Mode = {};
bool Master = false;

// One connected connector that has both a CRTC and a mode; shown is set only when that CRTC had a
// framebuffer attached when it was read.
struct Output {
    std::uint32_t connector;
    std::uint32_t crtc;
    std::string name;
    drmModeModeInfo mode;
    bool shown;  // its CRTC runs now: what the console shows
};

// A connector of type HDMI-A with type id 1 gives "HDMI-A-1", the form a requested monitor name is
// matched against.
std::string NameOf(const drmModeConnector* connector) {
    const char* type = drmModeGetConnectorTypeName(connector->connector_type);
    return std::string(type != nullptr ? type : "Unknown") + "-" +
           std::to_string(connector->connector_type_id);
}

// The CRTC the connector's encoder drives now, else the first one it can use.
std::uint32_t CrtcFor(int fd, const drmModeRes* resources, const drmModeConnector* connector) {
    if (drmModeEncoder* encoder = drmModeGetEncoder(fd, connector->encoder_id)) {
        const std::uint32_t crtc = encoder->crtc_id;
        drmModeFreeEncoder(encoder);
        if (crtc != 0) {
            return crtc;
        }
    }
    // The fallback reads possible_crtcs as a bitmask over the positions in resources->crtcs: bit 2
    // set picks resources->crtcs[2]. Only 32 bits exist, hence the bound. A result of 0 makes
    // ConnectedOutputs skip the connector.
    for (int e = 0; e < connector->count_encoders; ++e) {
        drmModeEncoder* encoder = drmModeGetEncoder(fd, connector->encoders[e]);
        if (encoder == nullptr) {
            continue;
        }
        const std::uint32_t possible = encoder->possible_crtcs;
        drmModeFreeEncoder(encoder);
        for (int c = 0; c < resources->count_crtcs && c < 32; ++c) {
            if (possible & (1u << c)) {
                return resources->crtcs[c];
            }
        }
    }
    return 0;
}

// The mode the CRTC runs now, else the connector's preferred one.
bool ModeOf(int fd, std::uint32_t crtcId, const drmModeConnector* connector, drmModeModeInfo* mode,
            bool* shown) {
    *shown = false;
    if (drmModeCrtc* crtc = drmModeGetCrtc(fd, crtcId)) {
        // A valid mode with no framebuffer does not count as shown, and the connector's own modes
        // are used instead.
        if (crtc->mode_valid && crtc->buffer_id != 0) {
            *mode = crtc->mode;
            *shown = true;
        }
        drmModeFreeCrtc(crtc);
        if (*shown) {
            return true;
        }
    }
    for (int m = 0; m < connector->count_modes; ++m) {
        if (connector->modes[m].type & DRM_MODE_TYPE_PREFERRED) {
            *mode = connector->modes[m];
            return true;
        }
    }
    // With no preferred mode the first listed one is taken; a connector with no modes yields false
    // and is dropped.
    if (connector->count_modes > 0) {
        *mode = connector->modes[0];
        return true;
    }
    return false;
}

std::vector<Output> ConnectedOutputs(int fd) {
    std::vector<Output> outputs;
    drmModeRes* resources = drmModeGetResources(fd);
    if (resources == nullptr) {
        return outputs;
    }
    for (int i = 0; i < resources->count_connectors; ++i) {
        drmModeConnector* connector = drmModeGetConnector(fd, resources->connectors[i]);
        if (connector == nullptr) {
            continue;
        }
        Output output = {connector->connector_id,
                         CrtcFor(fd, resources, connector),
                         NameOf(connector),
                         {},
                         false};
        if (connector->connection == DRM_MODE_CONNECTED && output.crtc != 0 &&
            ModeOf(fd, output.crtc, connector, &output.mode, &output.shown)) {
            outputs.push_back(output);
        }
        drmModeFreeConnector(connector);
    }
    drmModeFreeResources(resources);
    return outputs;
}

// The one asked for by name, else the one the console shows, else the first.
const Output* Chosen(const std::vector<Output>& outputs) {
    // A requested name gets no fallback: when it is absent the null result lets OpenDrmDevice list
    // the names there are.
    if (RequestedMonitor != nullptr) {
        for (const Output& output : outputs) {
            if (output.name == RequestedMonitor) {
                return &output;
            }
        }
        return nullptr;
    }
    for (const Output& output : outputs) {
        if (output.shown) {
            return &output;
        }
    }
    return outputs.empty() ? nullptr : &outputs.front();
}

double RefreshHz(const drmModeModeInfo& mode) {
    if (mode.htotal == 0 || mode.vtotal == 0) {
        return mode.vrefresh;
    }
    // The clock is in kHz, so 148500 / (2200 × 1125) gives 60.0 Hz; zero totals fall back to the
    // rounded vrefresh rather than dividing by zero.
    return mode.clock * 1000.0 / (static_cast<double>(mode.htotal) * mode.vtotal);
}

std::string NamesOf(const std::vector<Output>& outputs) {
    std::string names;
    for (const Output& output : outputs) {
        names += (names.empty() ? "" : ", ") + output.name;
    }
    return names.empty() ? "none" : names;
}

}  // namespace

bool OpenDrmDevice(std::string* whyNot) {
    *whyNot = "there is no display device (/dev/dri/card0)";
    bool nameMissing = false;
    // Messages are overwritten as cards are tried. Once a card had monitors but none with the
    // requested name, a later "no monitor connected" no longer replaces that list, and after the
    // loop the program ends with a usage error instead of returning false.
    for (int card = 0; card < MostCards; ++card) {
        const std::string path = "/dev/dri/card" + std::to_string(card);
        const int fd = OpenDeviceFile(path.c_str());
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM) {
                *whyNot = "no permission to open " + path + " (run it as root or in a seat)";
            }
            continue;
        }
        const std::vector<Output> outputs = ConnectedOutputs(fd);
        const Output* output = Chosen(outputs);
        if (output == nullptr) {
            if (RequestedMonitor != nullptr && !outputs.empty()) {
                nameMissing = true;
                *whyNot = path + "'s monitors: " + NamesOf(outputs);
            } else if (!nameMissing) {
                *whyNot = path + " has no monitor connected";
            }
            CloseDeviceFile(fd);
            continue;
        }
        DrmFd = fd;
        DevicePath = path;
        CrtcId = output->crtc;
        ConnectorId = output->connector;
        ConnectorName = output->name;
        Mode = output->mode;
        return true;
    }
    if (nameMissing) {
        DieOfUsage("no monitor is named '%s'; %s", RequestedMonitor, whyNot->c_str());
    }
    return false;
}

void TakeDrmMaster() {
    // A failing drmSetMaster ends the program only when the descriptor is not master already.
    if (drmSetMaster(DrmFd) != 0 && !drmIsMaster(DrmFd)) {
        Die("%s is in use by another program (a desktop or a compositor); "
            "run tftpattern where it runs, or stop it first",
            DevicePath.c_str());
    }
    Master = true;
}

void DropDrmMaster() {
    // The flag lets DropDrmMaster be called more than once, as CloseDrmDevice does, without
    // dropping master twice.
    if (Master) {
        drmDropMaster(DrmFd);
        Master = false;
    }
}

void CloseDrmDevice() {
    DropDrmMaster();
    if (DrmFd >= 0) {
        CloseDeviceFile(DrmFd);
        DrmFd = -1;
    }
}

DesktopSize ConsoleMonitorSize() {
    return {Mode.hdisplay, Mode.vdisplay};
}

int ConsoleRefreshMhz() {
    // Adding 0.5 rounds to the nearest millihertz: 59.94 Hz gives 59940.
    return static_cast<int>(RefreshHz(Mode) * 1000 + 0.5);
}

void ConsoleListMonitors() {
    const std::vector<Output> outputs = ConnectedOutputs(DrmFd);
    for (const Output& output : outputs) {
        // Each line reads, for example, "HDMI-A-1 1920x1080 60.00Hz +0+0 1 default", with "
        // default" only on the connector that was opened.
        std::printf("%s %dx%d %.2fHz +0+0 1%s\n", output.name.c_str(), output.mode.hdisplay,
                    output.mode.vdisplay, RefreshHz(output.mode),
                    output.connector == ConnectorId ? " default" : "");
    }
}

// The console's framebuffer says the depth it runs in; reading it needs
// the device's master.
int ConsoleDepth() {
    // When the CRTC or its framebuffer cannot be read, 24 is kept. Any depth other than 16 or 30
    // is also reported as 24.
    int depth = 24;
    if (drmModeCrtc* crtc = drmModeGetCrtc(DrmFd, CrtcId)) {
        if (drmModeFB* framebuffer = drmModeGetFB(DrmFd, crtc->buffer_id)) {
            depth = static_cast<int>(framebuffer->depth);
            drmModeFreeFB(framebuffer);
        }
        drmModeFreeCrtc(crtc);
    }
    return depth == 16 || depth == 30 ? depth : 24;
}

drmModeModeInfo CoveredMode() {
    return Mode;
}
