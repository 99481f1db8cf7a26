// The `scope` Python module: instruments, captures and recordings of scope_core for scripts.
// Blocking calls run without the GIL and look for Ctrl-C between waits; errors raise
// scope.Error with the program's own texts; arrays are float64 volts.

#include "analysis/Fft.h"
#include "analysis/Measurements.h"
#include "interop/Formats.h"
#include "interop/ScriptInstrument.h"

#include <cmath>
#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <span>

namespace py = pybind11;
using namespace scope::interop;

namespace {

// Holds the scope.Error class created when the module loads; raise and SignalWatch::fail set it as
// the pending Python error, so nothing may raise before PYBIND11_MODULE has run.
py::object scopeError;

using VoltsArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A one-dimensional view of the caller's samples (no copy for a contiguous float64 array).
std::span<const double> voltsOf(const VoltsArray& volts, double intervalUs) {
    // Because VoltsArray uses forcecast and c_style, pybind11 has already turned any other dtype
    // or a strided array into a contiguous float64 array here. The returned span points into that
    // buffer and is valid only while the argument lives, which is why callers keep it for the
    // whole call.
    if (volts.ndim() != 1)
        throw py::value_error("volts must be one-dimensional");
    // Written as !(x > 0) so that NaN, which compares false, is refused along with zero and
    // negatives; isfinite then refuses +inf.
    if (!(intervalUs > 0) || !std::isfinite(intervalUs))
        throw py::value_error("interval_us must be a positive number");
    return {volts.data(), static_cast<std::size_t>(volts.size())};
}

// PyErr_SetString needs the GIL, so this is called only after the released-GIL block has ended;
// error_already_set makes pybind11 hand the pending scope.Error back to Python unchanged.
[[noreturn]] void raise(const std::string& text) {
    PyErr_SetString(scopeError.ptr(), text.c_str());
    throw py::error_already_set();
}

// Called with the GIL released: takes it back for a moment to run Python's signal handlers.
// A pending KeyboardInterrupt stays set and is raised when the call returns.
struct SignalWatch {
    // Stays true once a signal was found, so later polls report the interrupt without taking the
    // GIL again.
    bool raised = false;
    // The lambda captures this, so the watch must outlive every call that polls it; each user
    // keeps it as a local around its released-GIL block.
    Interrupted callback() {
        return [this] {
            if (raised)
                return true;
            // The poll runs on a thread that released the GIL, and PyErr_CheckSignals may only run
            // Python handlers while holding it; with the default SIGINT handler it sets
            // KeyboardInterrupt and returns -1, so raised becomes true.
            py::gil_scoped_acquire gil;
            raised = PyErr_CheckSignals() != 0;
            return raised;
        };
    }
    // After an interrupt the callee's error text is dropped and the pending KeyboardInterrupt is
    // rethrown, so Ctrl-C never surfaces as a scope.Error.
    void fail(const std::string& text) const {
        if (raised)
            throw py::error_already_set();
        raise(text);
    }
};

// Dumps compactly (indent -1), replaces invalid UTF-8 instead of throwing, and lets Python's
// json.loads build the objects, so dict keys keep the ordered_json insertion order. Needs the GIL.
py::object fromJson(const nlohmann::ordered_json& j) {
    return py::module_::import("json").attr("loads")(
        j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Volts as a new float64 array, converted once from the float32 samples.
py::array_t<double> toArray(const std::vector<float>& volts) {
    // Each float32 widens to float64 exactly, so the array holds the same values the program
    // stored.
    py::array_t<double> a(static_cast<py::ssize_t>(volts.size()));
    double* out = a.mutable_data();
    for (std::size_t i = 0; i < volts.size(); ++i)
        out[i] = volts[i];
    return a;
}

// Returns the position of text in names, matched exactly and case-sensitively: "normal" in
// {"auto", "normal", "single"} gives 1. text is dereferenced without a check, so callers test it
// first. No match throws ValueError such as "mode must be one of auto, normal, single".
int choice(const std::optional<std::string>& text, std::initializer_list<const char*> names,
           const char* what) {
    int i = 0;
    for (const char* n : names) {
        if (*text == n)
            return i;
        ++i;
    }
    std::string all;
    for (const char* n : names)
        all += (all.empty() ? "" : ", ") + std::string(n);
    throw py::value_error(std::string(what) + " must be one of " + all);
}

// Wraps the instrument for Python; every property and method except close goes through get, so a
// closed instrument raises scope.Error instead of reaching the device.
class Instrument {
public:
    explicit Instrument(std::unique_ptr<ScriptInstrument> i) : instrument_(std::move(i)) {}

    ScriptInstrument& get() {
        if (!instrument_ || !instrument_->isOpen())
            raise("the instrument is closed");
        return *instrument_;
    }

    // set and error are filled without the GIL and read only after it is back. A failure throws
    // through watch.fail before the return, so the first channel is read only after a successful
    // capture.
    py::tuple capture(int channel, int frames) {
        auto& in = get();
        SignalSet set;
        std::string error;
        SignalWatch watch;
        bool ok;
        {
            // Releasing the GIL lets other Python threads run during the device wait; the watch
            // callback takes it back briefly to check for Ctrl-C.
            py::gil_scoped_release nogil;
            ok = in.capture(channel, frames, set, &error, watch.callback());
        }
        if (!ok)
            watch.fail(error);
        return py::make_tuple(toArray(set.channels[0].volts), set.intervalUs);
    }

    // The same release, poll and raise sequence as capture, for calls that only report success;
    // get runs first, while the GIL is still held, because it may raise.
    template <typename F> void blocking(F f) {
        auto& in = get();
        std::string error;
        SignalWatch watch;
        bool ok;
        {
            py::gil_scoped_release nogil;
            ok = f(in, &error, watch.callback());
        }
        if (!ok)
            watch.fail(error);
    }

    // Unlike get, this does not check isOpen, so close on a closed instrument, and __exit__ after
    // close, reach instrument_->close again.
    void close() {
        if (!instrument_)
            return;
        py::gil_scoped_release nogil;
        instrument_->close();
    }

private:
    std::unique_ptr<ScriptInstrument> instrument_;
};

} // namespace

PYBIND11_MODULE(scope, m) {
    m.doc() =
        "Scope: capture from the oscilloscope and read and write recordings (CSV, WAV, sigrok sessions)";
    // Creates scope.Error as a subclass of RuntimeError; scopeError keeps it so raise can set it
    // from anywhere in the module.
    scopeError = py::exception<std::runtime_error>(m, "Error", PyExc_RuntimeError);
    m.attr("Error") = scopeError;

    m.def(
        "list", [] { return fromJson(listInstruments()); },
        "The attached instruments as dicts (port, instanceId, name), as `scopectl list` shows them.");

    py::class_<Instrument>(m, "Instrument")
        .def_property_readonly("info", [](Instrument& i) { return fromJson(i.get().info()); })
        .def_property_readonly("channels", [](Instrument& i) { return i.get().channels(); })
        .def("capture", &Instrument::capture, py::arg("channel"), py::arg("frames") = 1,
             "Captures frames of a shown channel: (float64 volts, interval_us).")
        .def(
            "set_range",
            [](Instrument& i, int channel, int mv) {
                // The callable captures channel and mv by reference, which holds because blocking
                // runs it before returning.
                i.blocking([&](ScriptInstrument& s, std::string* e, const Interrupted& w) {
                    return s.setRange(channel, mv, e, w);
                });
            },
            py::arg("channel"), py::arg("mv_per_div"))
        .def(
            "set_timebase",
            [](Instrument& i, double us) {
                i.blocking([&](ScriptInstrument& s, std::string* e, const Interrupted& w) {
                    return s.setTimebase(us, e, w);
                });
            },
            py::arg("interval_us"), "Steps the timebase until the sample interval is interval_us.")
        .def(
            "set_trigger",
            [](Instrument& i, std::optional<int> source, std::optional<std::string> mode,
               std::optional<std::string> edge, std::optional<int> level) {
                // The names are listed in code order.
                std::optional<scope::TriggerMode> m;
                // Arguments left as None stay empty optionals and go to setTrigger unset; only
                // given names are checked and turned into codes.
                std::optional<scope::TriggerEdge> e;
                if (mode)
                    m = scope::triggerModeFromCode(choice(mode, {"auto", "normal", "single"}, "mode"));
                if (edge)
                    e = scope::triggerEdgeFromCode(choice(edge, {"rising", "falling", "both"}, "edge"));
                // No interrupt callback reaches setTrigger, so watch.raised stays false and a
                // failure always raises scope.Error with the text.
                i.blocking([&](ScriptInstrument& s, std::string* err, const Interrupted&) {
                    return s.setTrigger(source, m, e, level, err);
                });
            },
            py::kw_only(), py::arg("source") = py::none(), py::arg("mode") = py::none(),
            py::arg("edge") = py::none(), py::arg("level_mv") = py::none())
        .def("run",
             [](Instrument& i) {
                 // run and stop get no interrupt callback either, so Ctrl-C is not polled while
                 // they wait.
                 i.blocking([](ScriptInstrument& s, std::string* e, const Interrupted&) { return s.run(e); });
             })
        .def("stop",
             [](Instrument& i) {
                 i.blocking(
                     [](ScriptInstrument& s, std::string* e, const Interrupted&) { return s.stop(e); });
             })
        .def("close", &Instrument::close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Instrument& i, py::args) {
            // Returning False lets an exception raised inside the with block propagate after the
            // instrument is closed.
            i.close();
            return false;
        });

    // A failed or interrupted open raises before an Instrument exists; on success the unique_ptr
    // moves into the returned object, so Python owns the device.
    m.def(
        "open",
        [](const std::string& port) {
            std::string error;
            SignalWatch watch;
            std::unique_ptr<ScriptInstrument> in;
            {
                py::gil_scoped_release nogil;
                in = ScriptInstrument::open(port, &error, watch.callback());
            }
            if (!in)
                watch.fail(error);
            return Instrument(std::move(in));
        },
        py::arg("port"), "Opens the instrument on a serial port and waits until it can capture.");

    m.def(
        "read_recording",
        [](const std::string& path, int channel) {
            // Checked before the cast to size_t, where -1 would turn into a huge channel index
            // instead of an error.
            if (channel < 0)
                throw py::value_error("channel must be 0 or more");
            SignalSet set;
            std::string error;
            bool ok;
            {
                py::gil_scoped_release nogil;
                ok = readSignals(path, static_cast<std::size_t>(channel), set, &error);
            }
            if (!ok)
                raise(error);
            return py::make_tuple(toArray(set.channels[0].volts), set.intervalUs, set.channels[0].name);
        },
        py::arg("path"), py::arg("channel") = 0,
        "Reads a recording (CSV, WAV or sigrok session): (float64 volts, interval_us, channel_name).");

    // Unlike measure and spectrum, the interval is not checked here; exportSignals receives it as
    // given.
    m.def(
        "write_recording",
        [](const std::string& path, py::array_t<double, py::array::c_style | py::array::forcecast> volts,
           double intervalUs, const std::string& name, const std::string& format) {
            const auto f = formatNamed(format);
            // formatNamed returns no value for an unknown name, which is turned into ValueError
            // before any file is touched.
            if (!f)
                throw py::value_error("format must be csv, wav or sr");
            if (volts.ndim() != 1)
                throw py::value_error("volts must be one-dimensional");
            SignalSet set;
            set.intervalUs = intervalUs;
            set.channels.push_back({name, std::vector<float>(static_cast<std::size_t>(volts.size())), 0});
            const double* in = volts.data();
            std::string error;
            bool ok;
            {
                py::gil_scoped_release nogil;
                // The narrowing copy to float32 runs without the GIL, reading the caller's buffer,
                // which the volts argument keeps alive until the lambda returns.
                auto& out = set.channels[0].volts;
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = static_cast<float>(in[i]);
                ok = exportSignals(path, *f, set, &error);
            }
            if (!ok)
                raise(error);
        },
        py::arg("path"), py::arg("volts"), py::arg("interval_us"), py::arg("name"), py::arg("format") = "wav",
        "Writes volts as a recording: format csv, wav (float32) or sr (sigrok session).");

    m.def(
        "measure",
        [](const VoltsArray& volts, double intervalUs) {
            // voltsOf runs before the GIL is released because it may throw a Python ValueError.
            const auto samples = voltsOf(volts, intervalUs);
            std::vector<scope::NamedValue> values;
            {
                py::gil_scoped_release nogil;
                values = scope::measureNamed(samples, intervalUs);
            }
            py::dict out;
            // Keys follow measureNamed's order; a value the signal lacks becomes None rather than
            // NaN.
            for (const auto& v : values)
                out[py::str(v.name)] = v.value ? py::object(py::float_(*v.value)) : py::object(py::none());
            return out;
        },
        py::arg("volts"), py::arg("interval_us"),
        "The measurement set of volts sampled every interval_us: a dict by scopectl's names "
        "(frequencyHz, vppMv ...) in their units, None where the signal has no such value.");

    m.def(
        "spectrum",
        [](const VoltsArray& volts, double intervalUs, const std::string& window) {
            const auto samples = voltsOf(volts, intervalUs);
            // An unknown window key yields an empty optional and becomes ValueError before any
            // work is done.
            const auto w = scope::windowFromKey(window);
            if (!w)
                throw py::value_error("window must be one of rect, hann, hamming, blackman-harris, flattop");
            scope::SpectrumPoints points;
            {
                py::gil_scoped_release nogil;
                points = scope::spectrumOf(samples, intervalUs, *w);
            }
            // The capsule is the array's base object, so the heap vector is deleted only when the
            // last NumPy array using it is collected.
            auto array = [](std::vector<double>&& v) {
                // The array owns the vector: no copy of the bins.
                auto* held = new std::vector<double>(std::move(v));
                py::capsule owner(held, [](void* p) { delete static_cast<std::vector<double>*>(p); });
                return py::array_t<double>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
            };
            return py::make_tuple(array(std::move(points.frequencyHz)), array(std::move(points.dBV)));
        },
        py::arg("volts"), py::arg("interval_us"), py::arg("window") = "hann",
        "One-sided spectrum of volts sampled every interval_us: (frequencies_hz, dbv), levels in dB "
        "of 1 V RMS, corrected for the window (rect, hann, hamming, blackman-harris, flattop).");
}
