// A motor controller's firmware: sensors behind an abstract interface, a
// ring buffer of samples, a fixed-point type, a state machine, a register
// image with bitfields, static helpers and a lambda.
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef short s16;

// The compiler may emit calls to memcpy and memset for struct copies and clears, so both must
// exist even when no C library is linked. Bytes go upwards, so a destination overlapping the
// source from above would read bytes already overwritten.
extern "C" void* memcpy(void* d, const void* s, unsigned n) {
    u8* dp = static_cast<u8*>(d);
    const u8* sp = static_cast<const u8*>(s);
    while (n--) *dp++ = *sp++;
    return d;
}
extern "C" void* memset(void* d, int c, unsigned n) {
    u8* dp = static_cast<u8*>(d);
    while (n--) *dp++ = static_cast<u8>(c);
    return d;
}
// Fills the vtable slots of pure virtual functions; a call that lands here has no implementation
// to run and never returns.
extern "C" void __cxa_pure_virtual() { for (;;) {} }

namespace hw {

enum class Mode : u8 { Idle, Run, Brake, Fault = 7 };

// The widths add up to 32 bits. Three bits for mode are just enough for Fault, which is 7.
struct Status {
    unsigned ready : 1;
    unsigned error : 1;
    unsigned channel : 3;
    unsigned count : 11;
    Mode mode : 3;
    unsigned spare : 13;
};

// On a big-endian target hi overlays the upper half of raw: 0x12345678 gives hi 0x1234 and lo
// 0x5678.
union Word {
    u32 raw;
    u8 bytes[4];
    struct {
        u16 hi;
        u16 lo;
    } half;
};

volatile u32 pwm_duty;
Status status;

static u32 limit_duty(u32 duty)
{
    return duty > 2500 ? 2500 : duty;
}

}  // namespace hw

namespace ctl {

// Signed fraction with 15 fractional bits, so 0x4000 is 0.5. A product is formed in int and
// shifted back: 0x4000 * 0x2000 gives 0x1000, or 0.125. Sums are narrowed to 16 bits without
// saturation.
class Q15 {
public:
    Q15() : v_(0) {}
    explicit Q15(s16 v) : v_(v) {}
    Q15 operator+(const Q15& o) const { return Q15(static_cast<s16>(v_ + o.v_)); }
    Q15 operator*(const Q15& o) const { return Q15(static_cast<s16>((static_cast<int>(v_) * o.v_) >> 15)); }
    bool operator==(const Q15& o) const { return v_ == o.v_; }
    Q15& operator+=(const Q15& o) {
        v_ = static_cast<s16>(v_ + o.v_);
        return *this;
    }
    s16 raw() const { return v_; }

private:
    s16 v_;
};

struct Sample {
    s16 value;
    u8 channel;
    hw::Mode mode;
};

// head_ is the next slot to write and tail_ the oldest item. The two are equal both when empty and
// when full, so count_ alone tells these apart. A refused push or pop changes nothing, including
// out.
template <typename T, unsigned N>
class RingBuffer {
public:
    RingBuffer() : head_(0), tail_(0), count_(0) {}
    bool push(const T& item) {
        if (count_ == N)
            return false;
        buf_[head_] = item;
        head_ = (head_ + 1) % N;
        ++count_;
        return true;
    }
    bool pop(T& out) {
        if (count_ == 0)
            return false;
        out = buf_[tail_];
        tail_ = (tail_ + 1) % N;
        --count_;
        return true;
    }
    unsigned size() const { return count_; }
    static const unsigned capacity = N;

private:
    T buf_[N];
    unsigned head_;
    unsigned tail_;
    unsigned count_;
};

template <typename T>
T clamp(T v, T lo, T hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

class Sensor {
public:
    virtual int read() = 0;
    virtual const char* name() const = 0;
    virtual int scale() const { return 1; }
};

class Device {
public:
    explicit Device(u8 id) : id_(id), faults_(0) { ++instances; }
    u8 id() const { return id_; }
    void fault() { ++faults_; }
    unsigned faults() const { return faults_; }
    static unsigned instances;

protected:
    u8 id_;
    unsigned faults_;
};

unsigned Device::instances;

class TempSensor : public Device, public Sensor {
public:
    TempSensor(u8 id, int offset) : Device(id), offset_(offset), last_(0) {}
    int read() override {
        last_ = raw_ + offset_;
        return last_;
    }
    const char* name() const override { return "temp"; }
    int scale() const override { return 10; }
    void feed(int raw) { raw_ = raw; }

private:
    int offset_;
    int last_;
    int raw_ = 250;
};

class CurrentSensor : public Device, public Sensor {
public:
    explicit CurrentSensor(u8 id) : Device(id), gain_(3) {}
    int read() override { return static_cast<int>(hw::pwm_duty) * gain_; }
    const char* name() const override { return "current"; }

private:
    int gain_;
};

struct Calibration {
    int low;
    int high;
    Q15 weight;
};

enum class State { Boot, Calibrate, Run, Fault };

class Controller {
public:
    Controller(Sensor& temp, Sensor& current) : temp_(temp), current_(current), state_(State::Boot), ticks_(0) {}
    void step();
    State state() const { return state_; }
    unsigned ticks() const { return ticks_; }
    int filtered() const { return filtered_; }
    RingBuffer<Sample, 4> history;

private:
    int sample(Sensor& s, u8 channel, const Calibration& cal);
    Sensor& temp_;
    Sensor& current_;
    State state_;
    unsigned ticks_;
    int filtered_ = 0;
    Q15 gain_{0x4000};
    static const Calibration limits;
};

const Calibration Controller::limits = {0, 400, Q15(0x2000)};

// Reading and limits are multiplied by the same scale, so the bounds stay in sensor units: 0 to
// 400 becomes 0 to 4000 for a scale of 10, which still fits the s16 value. When history is full
// the oldest sample is dropped to make room.
int Controller::sample(Sensor& s, u8 channel, const Calibration& cal)
{
    int v = s.read() * s.scale();
    int c = clamp(v, cal.low * s.scale(), cal.high * s.scale());
    Sample smp;
    smp.value = static_cast<s16>(c);
    smp.channel = channel;
    smp.mode = state_ == State::Fault ? hw::Mode::Fault : hw::Mode::Run;
    if (!history.push(smp)) {
        Sample old;
        history.pop(old);
        history.push(smp);
    }
    return c;
}

// Runs one state per call. Boot takes no sample, and Calibrate seeds filtered_ so that the
// averaging in Run starts from a real reading instead of 0.
void Controller::step()
{
    ++ticks_;
    switch (state_) {
    case State::Boot:
        state_ = State::Calibrate;
        break;
    case State::Calibrate:
        filtered_ = sample(temp_, 0, limits);
        state_ = State::Run;
        break;
    case State::Run: {
        int t = sample(temp_, 0, limits);
        int i = sample(current_, 1, limits);
        // Weights the old value three to one: 2450 followed by 2950 gives (7350 + 2950) / 4 =
        // 2575.
        filtered_ = (filtered_ * 3 + t) / 4;
        if (i > 3000)
            state_ = State::Fault;
        break;
    }
    // No transition leaves this state, and each further step writes the duty to 0 again.
    case State::Fault:
        hw::pwm_duty = 0;
        break;
    }
}

// Visits from oldest to newest and empties the ring, because each sample is popped before the
// visit.
template <typename F>
int for_each_sample(RingBuffer<Sample, 4>& ring, F visit)
{
    int n = 0;
    Sample s;
    while (ring.pop(s)) {
        visit(s);
        ++n;
    }
    return n;
}

}  // namespace ctl

// These constructors must run before main: they set up the virtual calls and the initial raw
// reading of 250.
ctl::TempSensor temp_sensor(1, -5);
ctl::CurrentSensor current_sensor(2);
ctl::Controller controller(temp_sensor, current_sensor);
ctl::RingBuffer<int, 8> events;
ctl::Sensor* sensors[2] = {&temp_sensor, &current_sensor};
hw::Word last_word;
int total;
float ratio;

static ctl::Q15 mix(const ctl::Q15& a, const ctl::Q15& b)
{
    ctl::Q15 r = a * b;
    r += a;
    return r;
}

static void update_status(hw::Status& st, const ctl::Controller& c)
{
    st.ready = c.state() == ctl::State::Run;
    st.error = c.state() == ctl::State::Fault;
    // Keeps the low three bits of the tick count, while count below wraps at 2048.
    st.channel = c.ticks() & 7;
    st.count = c.ticks();
    // Reads the error bit back, so error has to be assigned first.
    st.mode = st.error ? hw::Mode::Fault : hw::Mode::Run;
}

// The empty asm has a memory clobber, which together with noinline keeps each call in place as a
// point to stop at.
extern "C" void __attribute__((noinline, used)) halt(void) { asm volatile("" ::: "memory"); }

int main()
{
    hw::pwm_duty = 500;
    for (int k = 0; k < 4; ++k) {
        controller.step();
        update_status(hw::status, controller);
        events.push(static_cast<int>(controller.state()));
    }
    temp_sensor.feed(300);
    controller.step();
    last_word.raw = 0x12345678;
    // The product 0x1000 plus a, 0x4000, makes 0x5000, or 20480.
    ctl::Q15 q = mix(ctl::Q15(0x4000), ctl::Q15(0x2000));
    float f = ctl::clamp(1.75f, 0.0f, 1.5f);
    ratio = f;
    int sum = 0;
    // The ring holds the last four of seven samples, 2450, 400, 2950 and 400, so sum is 6200 and
    // seen is 4.
    int seen = ctl::for_each_sample(controller.history, [&sum](const ctl::Sample& s) { sum += s.value; });
    // Reads here are unscaled: 295 from temperature and 1500 from current.
    for (ctl::Sensor* s : sensors)
        total += s->read();
    total += sum + seen + q.raw();
    halt();
    hw::pwm_duty = hw::limit_duty(3000);
    controller.step();
    controller.step();
    update_status(hw::status, controller);
    halt();
    // total is 1795 + 6200 + 4 + 20480 = 28479, whose low byte is 63.
    return total & 0xff;
}
