/*
 * Drives one camera through two channels. A V4L2 control node (m_wrapper) handles the standard
 * controls, and its cache holds their ranges and values. A UVC extension unit (m_unit) handles
 * vendor features such as HDR, field of view and tracking. setIdentity must come first, since
 * bindCapture and openChannel use the path and name it stores. readState then fills CameraState,
 * emitting featureChanged per value and stateRead at the end. Every vendor value passes through
 * report, which keeps m_state and listeners in step. availability and set follow the traits chosen
 * in setIdentity and the firmware read in readState.
 */
#include "camera/camera.h"

#include "core/catalogue.h"

#include <QDebug>

namespace lumora::camera {

namespace {

// Tracking mode value for Off: trackingHeldOff forces reported modes to it, and reaching it
// triggers padRestoreDue.
constexpr int kTrackOff = 0;
// The only tracking mode under which effect and speed are read, set or offered.
constexpr int kAutoFraming = 1;
// Effect value after which setTracking also reads the speed.
constexpr int kSmooth = 1;
// Effect value under which availability hides the speed.
constexpr int kImmediate = 0;
// Upper bound readState clamps the cached zoom to; the lower bound is kNoZoom.
constexpr int kMaxZoom = 800;

using Getter = bool (UVCExtensionUnit::*)(int &);
using Setter = bool (UVCExtensionUnit::*)(int);

// A feature's getter and setter on the extension unit, called through member pointers by
// readVendor and set.
struct VendorCalls {
    Getter get;
    Setter set;
};

VendorCalls vendorCalls(Feature id)
{
    // Both pointers are null for a feature without a vendor call; readVendor checks the getter
    // before calling it.
    switch (id) {
    case Feature::Hdr: return {&UVCExtensionUnit::GetHDR, &UVCExtensionUnit::SetHDR};
    case Feature::Hd: return {&UVCExtensionUnit::GetHD, &UVCExtensionUnit::SetHD};
    case Feature::AntiFlicker: return {&UVCExtensionUnit::GetAntiFlicker, &UVCExtensionUnit::SetAntiFlicker};
    case Feature::Mic: return {&UVCExtensionUnit::GetMicEnable, &UVCExtensionUnit::SetMicEnable};
    case Feature::FieldOfView: return {&UVCExtensionUnit::GetViewAngle, &UVCExtensionUnit::SetViewAngle};
    case Feature::Tracking: return {&UVCExtensionUnit::GetTrackMode, &UVCExtensionUnit::SetTrackMode};
    case Feature::TrackingEffect: return {&UVCExtensionUnit::GetTrackEffect, &UVCExtensionUnit::SetTrackEffect};
    case Feature::TrackingSpeed: return {&UVCExtensionUnit::GetTrackSpeed, &UVCExtensionUnit::SetTrackSpeed};
    default: return {nullptr, nullptr};
    }
}

// Position of value among the catalogue's choices for the feature, or -1 when no choice has it;
// only used in log lines here.
int indexOf(Feature id, int value)
{
    const QVector<Choice> &choices = featureInfo(id).choices;
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].value == value)
            return i;
    return -1;
}

} // namespace

Camera::Camera(QObject *parent) : QObject(parent)
{
    // Registered so CameraState can travel through stateRead across queued connections.
    qRegisterMetaType<lumora::camera::CameraState>();
    cache().zoom = kNoZoom;
}

Camera::~Camera()
{
    // Releases memory, channel and capture node, so a destroyed Camera holds no device.
    close();
}

// Only records which camera to open; nothing is opened here, and the state is reset so values of a
// previous camera do not linger.
void Camera::setIdentity(const QString &pathId, const QString &friendlyName)
{
    m_pathId = pathId;
    m_friendlyName = friendlyName;
    // vid and pid start at 0 and are filled from the path; only vid picks the profile, and pid is
    // not used here.
    int vid = 0;
    int pid = 0;
    ParseVidPid(pathId, &vid, &pid);
    m_traits = modelTraits(profileOfVendor(vid), modelFromFriendlyName(friendlyName));
    m_state = CameraState();
}

// Returns the binding result, but the identity is resolved and the memory loaded either way.
// m_position is reset first, so it stays -1 unless the wrapper writes a place; readState skips the
// standard controls while it is -1.
bool Camera::bindCapture(int *position)
{
    m_position = -1;
    const bool bound = m_wrapper.OpenCameraDevice(m_pathId, m_friendlyName, &m_position);
    if (position)
        *position = m_position;
    resolveIdentity();
    m_memory.load(m_identity);
    return bound;
}

bool Camera::openChannel()
{
    // m_open tracks only the extension-unit channel; availability answers NoCamera while it is
    // false.
    m_open = m_unit.InitVideoDevice(m_pathId, m_friendlyName);
    return m_open;
}

bool Camera::reopenChannel()
{
    // m_open is left as it was in both outcomes; a failure is signalled only through lost().
    if (m_unit.ReopenVideoDevice(m_pathId, m_friendlyName))
        return true;
    Q_EMIT lost();
    return false;
}

void Camera::close()
{
    // Memory is unloaded before the devices are released; position and open flag go back to their
    // unbound values, so readState and availability treat the camera as closed.
    m_memory.unload();
    m_unit.ReleaseVideoDevice();
    m_wrapper.ReleaseCameraDevice();
    m_position = -1;
    m_open = false;
    // No camera open, no zoom; the next state read sets the zoom the camera has.
    cache().zoom = kNoZoom;
}

const CameraState &Camera::state()
{
    // Copies the live control cache in on each call, so the returned state carries current
    // standard-control values alongside the vendor features.
    m_state.controls = cache();
    return m_state;
}

// The CameraState field backing each vendor feature; nullptr for number features, whose values
// live in the control cache.
int *Camera::stateSlot(Feature id)
{
    switch (id) {
    case Feature::Hdr: return &m_state.hdr;
    case Feature::Hd: return &m_state.hd;
    case Feature::AntiFlicker: return &m_state.antiFlicker;
    case Feature::Mic: return &m_state.mic;
    case Feature::FieldOfView: return &m_state.fieldOfView;
    case Feature::Tracking: return &m_state.trackMode;
    case Feature::TrackingEffect: return &m_state.trackEffect;
    case Feature::TrackingSpeed: return &m_state.trackSpeed;
    default: return nullptr;
    }
}

// The one path by which vendor values reach m_state and listeners; featureChanged is emitted even
// when the feature has no state slot.
void Camera::report(Feature id, int value)
{
    if (int *slot = stateSlot(id))
        *slot = value;
    Q_EMIT featureChanged(id, value);
}

// False without touching *value when the feature has no getter; otherwise value must point to
// valid storage.
bool Camera::readVendor(Feature id, int *value)
{
    const VendorCalls calls = vendorCalls(id);
    return calls.get && (m_unit.*calls.get)(*value);
}

// Its answer follows the firmware that readState last stored, as well as the page's TrackingOff
// flag.
bool Camera::trackingHeldOff() const
{
    return m_traits.trackingHeldOff(m_state.firmware) || (m_traits.page & TrackingOff);
}

// Reports Off in place of the camera's mode while tracking is held off; false only when the camera
// did not answer.
bool Camera::readTrackMode(int *mode)
{
    if (!m_unit.GetTrackMode(*mode))
        return false;
    if (trackingHeldOff())
        *mode = kTrackOff;
    return true;
}

void Camera::readState()
{
    // Firmware is read first because trackingHeldOff, used for the tracking mode below, depends on
    // it; an empty answer keeps the version stored before.
    const QString version = readFirmware();
    if (!version.isEmpty())
        m_state.firmware = version;
    else
        qWarning() << "Failed to get the camera version.";

    int value = 0;
    if (m_unit.GetHDR(value))
        report(Feature::Hdr, value);
    if (m_unit.GetAntiFlicker(value)) {
        qDebug() << "flicker state: " << value;
        report(Feature::AntiFlicker, value);
    }
    if (m_unit.GetMicEnable(value)) {
        qDebug() << "mute state: " << value;
        report(Feature::Mic, value);
    }
    // readFieldOfView also sends the angle back to the camera unless setEchoFieldOfView turned
    // echo off.
    if (m_traits.fieldOfView)
        readFieldOfView();

    // The standard controls are queried only with a bound capture node.
    if (m_position != -1)
        queryControls();
    ControlCache &controls = cache();
    // Clamped to kNoZoom..kMaxZoom: a read of 0 becomes 100, and 900 becomes 800.
    controls.zoom = qBound(kNoZoom, controls.zoom, kMaxZoom);
    qDebug() << "param:"
             << "g_brightness:" << controls.brightness << "pan:" << controls.pan << "tilt:" << controls.tilt
             << "zoom:" << controls.zoom;

    if (m_unit.GetHD(value))
        report(Feature::Hd, value);
    // answered keeps the camera's raw mode: the reported value may be forced Off, but effect and
    // speed follow what the camera really runs.
    int answered = 0;
    if (m_unit.GetTrackMode(answered)) {
        value = trackingHeldOff() ? kTrackOff : answered;
        qDebug() << "tracking mode state: " << value;
        qDebug() << "tracking mode index: " << indexOf(Feature::Tracking, value);
        report(Feature::Tracking, value);
        // Off, whether real or held, asks the listener to re-apply the pad.
        if (value == kTrackOff)
            Q_EMIT padRestoreDue();
        // Effect and speed are read whenever the camera runs Auto Framing, also
        // where the page shows Off: reading changes nothing on the camera.
        if (answered == kAutoFraming) {
            if (m_unit.GetTrackEffect(value)) {
                qDebug() << "tracking effect state: " << value;
                report(Feature::TrackingEffect, value);
            }
            if (m_unit.GetTrackSpeed(value)) {
                qDebug() << "tracking speend state: " << value;
                report(Feature::TrackingSpeed, value);
            }
        }
    }
    // stateRead comes last, after every featureChanged, carrying the cache copied in by state().
    Q_EMIT stateRead(state());
}

QString Camera::readFirmware()
{
    QString version;
    // The current version query is tried first and the legacy one only when it fails; empty when
    // neither answers.
    if (m_unit.GetVersion(UVCExtensionUnit::kVersionQuery, version)
        || m_unit.GetVersion(UVCExtensionUnit::kLegacyVersionQuery, version))
        return version;
    return {};
}

bool Camera::queryControls()
{
    // Fills the wrapper's cache, using the enumeration position from bindCapture and the model
    // from the traits.
    return m_wrapper.QueryCameraParameters(m_position, m_traits.model);
}

bool Camera::readFieldOfView()
{
    int angle = 0;
    if (!m_unit.GetViewAngle(angle))
        return false;
    qDebug() << "angleState: " << angle;
    report(Feature::FieldOfView, angle);
    // The echo is made only for angles 0 to 2 and when enabled; true is returned because the read
    // itself worked.
    if (angle < 0 || angle > 2 || !m_echoFieldOfView)
        return true;
    // The page shows the camera's value and sends it back, as a choice of it would.
    qDebug() << "set VIEW ANGLE:" << angle;
    // A refused echo is followed by a fresh read, so the page shows what the camera kept; the
    // return value stays true.
    if (!m_unit.SetViewAngle(angle)) {
        qDebug() << "set VIEW ANGLE failed!";
        int read = 0;
        if (m_unit.GetViewAngle(read))
            report(Feature::FieldOfView, read);
    }
    return true;
}

void Camera::pollTrackingStatus()
{
    readFieldOfView();
    int mode = 0;
    // Unlike readState, the mode is reported as the camera answers, without the held-off override,
    // and only the effect is read, not the speed.
    if (!m_unit.GetTrackMode(mode))
        return;
    qDebug() << "tracking mode state: " << mode;
    qDebug() << "tracking mode index: " << indexOf(Feature::Tracking, mode);
    report(Feature::Tracking, mode);
    if (mode != kAutoFraming)
        return;
    int effect = 0;
    if (m_unit.GetTrackEffect(effect)) {
        qDebug() << "tracking effect state: " << effect;
        report(Feature::TrackingEffect, effect);
    }
}

void Camera::restorePad()
{
    // A model without pan, tilt and zoom has nothing to re-apply.
    if (!m_traits.cameraControls)
        return;
    // Each cap applies to one side only: tilt 45 becomes 30 and pan -50 becomes -30, while tilt
    // -45 or pan 50 pass unchanged; capped values are stored back in the cache.
    ControlCache &c = cache();
    if (c.tilt > kPadLimit)
        c.tilt = kPadLimit;
    m_wrapper.SetCameraProperty(kCameraTilt, c.tilt);
    if (c.pan < -kPadLimit)
        c.pan = -kPadLimit;
    m_wrapper.SetCameraProperty(kCameraPan, c.pan);
    m_wrapper.SetCameraProperty(kCameraZoom, c.zoom);
    // The zoom is read back into the cache, so the cache holds what the camera took.
    m_wrapper.GetCameraProperty(kCameraZoom, c.zoom);
}

void Camera::resetColour()
{
    // Writes each range's default to the camera; the cached values themselves are not changed
    // here.
    const ControlCache &c = cache();
    m_wrapper.SetImageProperty(kImageBrightness, c.brightnessRange.defaultValue);
    m_wrapper.SetImageProperty(kImageHue, c.hueRange.defaultValue);
    m_wrapper.SetImageProperty(kImageContrast, c.contrastRange.defaultValue);
    m_wrapper.SetImageProperty(kImageSaturation, c.saturationRange.defaultValue);
    m_wrapper.SetImageProperty(kImageSharpness, c.sharpnessRange.defaultValue);
}

bool Camera::restoreDefaults()
{
    // Only models that hold tracking off for this firmware get the preliminary writes: pan and
    // tilt to 0, zoom to kNoZoom, anti-flicker and microphone to 1. A full readState follows,
    // which emits stateRead.
    if (m_traits.trackingHeldOff(m_state.firmware)) {
        ControlCache &c = cache();
        c.pan = 0;
        c.tilt = 0;
        c.zoom = kNoZoom;
        m_wrapper.SetCameraProperty(kCameraPan, c.pan);
        m_wrapper.SetCameraProperty(kCameraTilt, c.tilt);
        m_wrapper.SetCameraProperty(kCameraZoom, c.zoom);
        if (!m_unit.SetAntiFlicker(1))
            qDebug() << "Config deivce flicker failed.";
        if (!m_unit.SetMicEnable(1))
            qDebug() << "Config deivce mute failed.";
        readState();
    }
    // The return value reflects only this reset; failed preliminary writes are logged but never
    // change it.
    if (!m_unit.RestoreDefaults()) {
        qDebug() << "Reset default params failed.";
        return false;
    }
    qDebug() << "Reset default params successed.";
    return true;
}

Availability Camera::availability(Feature id) const
{
    // Uses the tracking mode last stored in m_state.
    return availability(id, m_state.trackMode);
}

Availability Camera::availability(Feature id, int trackMode) const
{
    // NoCamera while the extension channel is closed, whatever the feature.
    if (!m_open)
        return Availability::NoCamera;
    const bool basic = m_traits.page & BasicControls;
    switch (id) {
    case Feature::Mic:
    case Feature::AntiFlicker:
        return Availability::Available;
    case Feature::Hdr:
        return basic ? Availability::NotOnModel : Availability::Available;
    case Feature::Hd:
        return basic || (m_traits.page & HideHD) ? Availability::NotOnModel : Availability::Available;
    case Feature::FieldOfView:
        if (basic || !m_traits.fieldOfView || (m_traits.page & HideFieldOfView))
            return Availability::NotOnModel;
        // The page offers it only while tracking is off.
        return trackMode == kTrackOff ? Availability::Available : Availability::NotInMode;
    case Feature::Tracking:
        if (basic)
            return Availability::NotOnModel;
        return m_traits.page & TrackingLocked ? Availability::Held : Availability::Available;
    case Feature::TrackingEffect:
        if (basic)
            return Availability::NotOnModel;
        return trackMode == kAutoFraming ? Availability::Available : Availability::NotInMode;
    case Feature::TrackingSpeed:
        if (basic)
            return Availability::NotOnModel;
        // Speed also depends on the stored effect, not on trackMode: it needs Auto Framing with an
        // effect other than kImmediate.
        return trackMode == kAutoFraming && m_state.trackEffect != kImmediate ? Availability::Available
                                                                                     : Availability::NotInMode;
    default:
        break;
    }
    // Number features: a camera control needs the model's camera controls and no BasicControls
    // page, and focus needs the focus trait.
    const Control control = controlOf(id);
    if (isCameraControl(control) && (basic || !m_traits.cameraControls))
        return Availability::NotOnModel;
    if (control == Control::Focus && !m_traits.focus)
        return Availability::NotOnModel;
    // Ranges are read from a copy of the wrapper's cache because this method is const. A range
    // whose minimum equals its maximum, such as 0 to 0, counts as absent.
    ControlCache copy = m_wrapper.cache();
    const ParameterRange &r = copy.range(control);
    if (r.minimum == r.maximum)
        return Availability::NotOnModel;
    return Availability::Available;
}

ParameterRange Camera::rangeOf(Feature id)
{
    const Control control = controlOf(id);
    ParameterRange range = cache().range(control);
    // Pan and tilt are narrowed to the pad's reach: a camera range of -170 to 170 becomes -30 to
    // 30, while -10 to 10 stays as it is.
    if (control == Control::Pan || control == Control::Tilt) {
        range.minimum = qMax(range.minimum, -kPadLimit);
        range.maximum = qMin(range.maximum, kPadLimit);
    }
    return range;
}

bool Camera::read(Feature id, int *value)
{
    // Vendor features go through readTrackMode or readVendor and are reported only on success.
    if (!isNumber(id)) {
        const bool ok = id == Feature::Tracking ? readTrackMode(value) : readVendor(id, value);
        if (ok)
            report(id, *value);
        return ok;
    }
    const Control control = controlOf(id);
    // Number features are read straight into the cache entry; *value gets that entry whether or
    // not the read worked, and no featureChanged is emitted.
    int &cached = cache().value(control);
    const bool ok = isCameraControl(control) ? m_wrapper.GetCameraProperty(propertyIdOf(control), cached)
                                             : m_wrapper.GetImageProperty(propertyIdOf(control), cached);
    *value = cached;
    return ok;
}

SetResult Camera::setTracking(int mode)
{
    // Fields in order are sent, readBack, value and restarting; attempted keeps its default of
    // true.
    SetResult result{false, false, mode, false};
    // On a refused set, the camera's actual mode is read back and reported, so the page returns to
    // it.
    if (!m_unit.SetTrackMode(mode)) {
        int read = 0;
        if (m_unit.GetTrackMode(read)) {
            qDebug() << "Set tracking mode:" << mode << ", query value:" << read;
            report(Feature::Tracking, read);
            result.readBack = true;
            result.value = read;
        }
        return result;
    }
    result.sent = true;
    if (mode == kTrackOff) {
        // Zoom goes home with tracking off.
        setControl(Feature::Zoom, cache().zoomRange.minimum);
        // Field of view is offered only while tracking is off, so it is re-read now.
        if (m_traits.fieldOfView)
            readFieldOfView();
    }
    report(Feature::Tracking, mode);
    int read = 0;
    // This read-back is only logged; the reported mode stays the requested one.
    if (m_unit.GetTrackMode(read))
        qDebug() << "Set tracking mode:" << mode << ", query value:" << read;
    if (mode == kTrackOff) {
        Q_EMIT padRestoreDue();
        return result;
    }
    if (mode != kAutoFraming)
        return result;
    int value = 0;
    if (m_unit.GetTrackEffect(value)) {
        qDebug() << "tracking effect state: " << value;
        report(Feature::TrackingEffect, value);
    }
    // report above refreshed m_state.trackEffect if the read worked; the speed is read only for
    // the smooth effect.
    if (m_state.trackEffect != kSmooth)
        return result;
    if (m_unit.GetTrackSpeed(value)) {
        qDebug() << "tracking speend state: " << value;
        report(Feature::TrackingSpeed, value);
    }
    return result;
}

SetResult Camera::setControl(Feature id, int value)
{
    const Control control = controlOf(id);
    const int property = propertyIdOf(control);
    // The cache takes the requested value before the transfer, so it holds that value even when
    // the camera refuses it.
    int &cached = cache().value(control);
    cached = value;
    SetResult result{false, false, value, false};
    if (isCameraControl(control)) {
        result.sent = m_wrapper.SetCameraProperty(property, value);
        // Focus is only written; the others are read back as the page does.
        if (control != Control::Focus) {
            // readBack records only whether the read worked; result.value is the cached entry.
            result.readBack = m_wrapper.GetCameraProperty(property, value);
            result.value = cached;
        }
    } else {
        result.sent = m_wrapper.SetImageProperty(property, value);
        result.readBack = m_wrapper.GetImageProperty(property, value);
        result.value = cached;
    }
    if (control == Control::Pan)
        qDebug() << "set pan:" << cached;
    // Only a value the camera took is remembered; featureChanged is emitted either way.
    if (result.sent)
        remember(control);
    Q_EMIT featureChanged(id, result.value);
    return result;
}

SetResult Camera::set(Feature id, int value)
{
    // Number features go to setControl and Tracking to setTracking; the other vendor features
    // follow the cases below.
    if (isNumber(id))
        return setControl(id, value);
    SetResult result{false, false, value, false};
    const VendorCalls calls = vendorCalls(id);
    int read = 0;
    switch (id) {
    case Feature::Tracking:
        return setTracking(value);
    case Feature::TrackingEffect:
    case Feature::TrackingSpeed: {
        // Effect and speed only go to a camera in Auto Framing.
        int mode = 0;
        // The mode is asked of the camera, not taken from m_state; a failed query also blocks the
        // write, with attempted false.
        if (!m_unit.GetTrackMode(mode) || mode != kAutoFraming) {
            result.attempted = false;
            return result;
        }
        if ((m_unit.*calls.set)(value)) {
            result.sent = true;
            report(id, value);
            return result;
        }
        if ((m_unit.*calls.get)(read)) {
            qDebug() << (id == Feature::TrackingEffect ? "Set tracking effect:" : "Set tracking speed:") << value
                     << ", query value:" << read;
            report(id, read);
            result.readBack = true;
            result.value = read;
        }
        return result;
    }
    case Feature::FieldOfView: {
        ControlCache &c = cache();
        // A new field of view starts from the centre.
        if (c.pan != 0 || c.tilt != 0 || c.zoom != kNoZoom) {
            c.pan = c.panRange.defaultValue;
            c.tilt = c.tiltRange.defaultValue;
            c.zoom = c.zoomRange.minimum;
            restorePad();
            Q_EMIT featureChanged(Feature::Zoom, c.zoom);
        }
        qDebug() << "set VIEW ANGLE:" << value;
        if (m_unit.SetViewAngle(value)) {
            result.sent = true;
            report(id, value);
            return result;
        }
        qDebug() << "set VIEW ANGLE failed!";
        if (m_unit.GetViewAngle(read)) {
            report(id, read);
            result.readBack = true;
            result.value = read;
        }
        return result;
    }
    default:
        break;
    }
    // For HDR, HD, anti-flicker and microphone, the state slot takes the value before sending; HDR
    // gets no read-back and no featureChanged here.
    if (int *slot = stateSlot(id))
        *slot = value;
    result.sent = (m_unit.*calls.set)(value);
    // A successful HD or microphone change makes the camera restart, so nothing is read back;
    // listeners get restarting() instead.
    if (result.sent && (id == Feature::Hd || id == Feature::Mic)) {
        result.restarting = true;
        Q_EMIT restarting();
        return result;
    }
    // Anti-flicker is always read back; HD and the microphone when they failed.
    if (id == Feature::AntiFlicker || (!result.sent && (id == Feature::Hd || id == Feature::Mic))) {
        if ((m_unit.*calls.get)(read)) {
            const char *label = id == Feature::AntiFlicker ? "Set Flicker:" : id == Feature::Hd ? "Set HD:" : "Set m_muteState:";
            qDebug() << label << value << ", query value:" << read;
            report(id, read);
            result.readBack = true;
            result.value = read;
        }
    }
    return result;
}

SetResult Camera::setManual(Feature id)
{
    // Pan, tilt and zoom match neither branch below: nothing is sent, and sent stays false.
    const Control control = controlOf(id);
    int &cached = cache().value(control);
    SetResult result{false, false, cached, false};
    if (control == Control::Focus) {
        // Manual at the position automatic focus reached.
        m_wrapper.GetCameraProperty(kCameraFocus, cached);
        result.sent = m_wrapper.SetCameraProperty(kCameraFocus, cached);
        // The flags switch to manual even when the focus write failed.
        cache().focusFlags = kControlFlagsManual;
    } else if (!isCameraControl(control)) {
        result.sent = m_wrapper.SetImageProperty(propertyIdOf(control), cached);
    }
    // The memory stores manual mode and the value only when the camera took the write.
    if (result.sent) {
        rememberAuto(control, false);
        remember(control);
    }
    result.value = cached;
    return result;
}

// Answers -1 for vendor features, for pan, tilt and zoom, and for focus on a model without it.
// Focus comes from the cached flags, and image controls from the wrapper.
int Camera::autoState(Feature id)
{
    if (!isNumber(id))
        return -1;
    const Control control = controlOf(id);
    if (control == Control::Focus)
        return m_traits.focus ? (cache().focusFlags == kControlFlagsAuto ? 1 : 0) : -1;
    if (isCameraControl(control))
        return -1;
    return m_wrapper.AutoModeState(propertyIdOf(control), false);
}

SetResult Camera::setAuto(Feature id)
{
    // value 1 matches autoState's answer for automatic mode.
    SetResult result{false, false, 1, false};
    const Control control = controlOf(id);
    if (control == Control::Focus) {
        // Focus switches to automatic through the extension unit, not the video node; the cached
        // flags change only on success.
        result.sent = m_unit.EnableAutoFocus();
        if (result.sent)
            cache().focusFlags = kControlFlagsAuto;
    } else {
        result.sent = m_wrapper.SetImagePropertyAuto(propertyIdOf(control));
    }
    if (result.sent)
        rememberAuto(control, true);
    return result;
}

} // namespace lumora::camera
