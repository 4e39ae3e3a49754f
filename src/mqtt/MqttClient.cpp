#include "mqtt/MqttClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <mosquitto.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include "core/LogText.h"

namespace platform {

namespace {

// Waits between the library's housekeeping (keep-alive pings, resends).
constexpr double kHousekeepingSeconds = 1.0;

// Refusals that no retry can mend: the broker rejects who we are.
bool isSettingsRefusal(int code)
{
    return code == 2 || code == 4 || code == 5;
}

void destroy(mosquitto* handle)
{
    if (handle != nullptr) {
        mosquitto_destroy(handle);
    }
}

// The library's own set-up, once per process; it is never undone, as the
// process ends with the bridge.
void initialiseLibrary()
{
    static const int once = mosquitto_lib_init();
    (void)once;
}

std::string errnoText(int error)
{
    return std::system_category().message(error);
}

int socketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

// The library's words for code, or its number where it has none.
std::string libraryText(int code)
{
    const std::string text = mosquitto_strerror(code);
    return text == "Unknown error." ? fmt::format("libmosquitto error {}", code) : text;
}

// The TLS handshake has begun and not ended.
bool isHandshaking(mosquitto* m)
{
    const auto* ssl = static_cast<const SSL*>(mosquitto_ssl_get(m));
    return ssl != nullptr && SSL_is_init_finished(ssl) == 0;
}

}  // namespace

MqttClient::MqttClient(RunLoop& loop, Settings settings, Events events)
    : loop_(loop),
      settings_(std::move(settings)),
      events_(std::move(events)),
      resolver_(loop),
      handle_(nullptr, &destroy),
      queue_(settings_.queueCapacity)
{
}

MqttClient::~MqttClient()
{
    if (retry_) {
        retry_->invalidate();
    }
    // Leaving without a goodbye makes the broker publish the will, so the
    // node reads offline when it ends for whatever reason.
    if (handle_ && state_ == State::Connected) {
        mosquitto_loop_write(handle_.get(), 1);
    }
}

std::optional<std::string> MqttClient::clientIdProblem(const std::string& id)
{
    // An MQTT string holds at most 65535 bytes.
    if (id.size() <= 65535 && id.find('\0') == std::string::npos &&
        mosquitto_validate_utf8(id.c_str(), static_cast<int>(id.size())) == MOSQ_ERR_SUCCESS) {
        return std::nullopt;
    }
    return "the client id \"" + LogText::escaped(id) +
           "\" is not one MQTT accepts: UTF-8 text of at most 65535 bytes, without control characters";
}

std::optional<std::string> MqttClient::start()
{
    initialiseLibrary();
    if (auto problem = clientIdProblem(settings_.clientId); problem && !settings_.clientId.empty()) {
        return problem;
    }
    const char* id = settings_.clientId.empty() ? nullptr : settings_.clientId.c_str();
    handle_.reset(mosquitto_new(id, true, this));
    if (!handle_) {
        return std::string("cannot make an MQTT client: ") + errnoText(errno);
    }
    if (auto problem = configure()) {
        return problem;
    }
    attempt();
    return std::nullopt;
}

std::optional<std::string> MqttClient::configure()
{
    mosquitto* m = handle_.get();
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A message goes out when it is published, not once the broker has
    // acknowledged the previous one (which it may delay by 40 ms or more).
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int code) {
        static_cast<MqttClient*>(self)->connectAnswered(code);
    });
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void* self, int mid, int, const int*) {
        static_cast<MqttClient*>(self)->subscribed(mid);
    });
    mosquitto_message_callback_set(m, [](mosquitto*, void* self, const mosquitto_message* message) {
        const auto& events = static_cast<MqttClient*>(self)->events_;
        if (events.message) {
            const auto* payload = static_cast<const char*>(message->payload);
            events.message({message->topic,
                            payload != nullptr && message->payloadlen > 0
                                ? std::string(payload, static_cast<std::size_t>(message->payloadlen))
                                : std::string(),
                            message->retain});
        }
    });
    const auto& will = settings_.will;
    if (!will.topic.empty() && mosquitto_will_set(m, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                                  will.payload.data(), settings_.qos, will.retain) != MOSQ_ERR_SUCCESS) {
        return "the availability topic " + will.topic + " is not a valid topic";
    }
    if (settings_.user &&
        mosquitto_username_pw_set(m, settings_.user->c_str(),
                                  settings_.password ? settings_.password->c_str() : nullptr) != MOSQ_ERR_SUCCESS) {
        return std::string("the user name is not valid UTF-8");
    }
    if (!settings_.url.tls()) {
        return std::nullopt;
    }
    tls_ = std::make_unique<TlsContext>(settings_.url.host());
    if (auto problem = tls_->load({settings_.caFile, settings_.certFile, settings_.keyFile})) {
        return problem;
    }
    // The context is ours as it is: libmosquitto adds none of its defaults.
    mosquitto_int_option(m, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(m, MOSQ_OPT_SSL_CTX, tls_->handle());
    return std::nullopt;
}

void MqttClient::attempt()
{
    state_ = State::Resolving;
    resolver_.resolve(settings_.url.host(), [this](HostResolver::Answer answer) { resolved(std::move(answer)); });
}

void MqttClient::resolved(HostResolver::Answer answer)
{
    if (answer.addresses.empty()) {
        retryLater("cannot find the broker's host " + settings_.url.host() + ": " + answer.error);
        return;
    }
    addresses_ = std::move(answer.addresses);
    nextAddress_ = 0;
    addressFailures_.clear();
    connectNext();
}

// Each address in turn, as the system ordered them; libmosquitto is given
// the address itself, so that it looks nothing up on the loop.
void MqttClient::connectNext()
{
    mosquitto* m = handle_.get();
    while (nextAddress_ < addresses_.size()) {
        const std::string& address = addresses_[nextAddress_++];
        if (tls_) {
            tls_->startAttempt();
        }
        errno = 0;
        const int code = mosquitto_connect_async(m, address.c_str(), settings_.url.port(), settings_.keepAliveSeconds);
        const int error = errno;
        if (code == MOSQ_ERR_SUCCESS && mosquitto_socket(m) >= 0) {
            // With TLS the library starts the handshake at once, and a
            // refusal already back takes the socket's error with it.
            connectError_ = error == EINPROGRESS || error == EAGAIN ? 0 : error;
            state_ = State::Connecting;
            attemptDeadline_ = loop_.now() + toDuration(settings_.answerSeconds);
            watchSocket();
            return;
        }
        if (auto refusal = tls_ ? tls_->refusal() : std::nullopt) {
            giveUp("TLS with " + settings_.url.text() + " failed: " + *refusal);
            return;
        }
        addressFailed(failureReason(code, error));
    }
    std::string reasons;
    for (const auto& failure : addressFailures_) {
        reasons += (reasons.empty() ? "" : "; ") + failure;
    }
    retryLater("cannot reach the broker " + settings_.url.text() + ": " + reasons);
}

// One address did not take the connection.
void MqttClient::addressFailed(const std::string& reason)
{
    closeSocket();
    const std::string& address = addresses_[nextAddress_ - 1];
    addressFailures_.push_back(address == settings_.url.host() ? reason : address + ": " + reason);
}

void MqttClient::watchSocket()
{
    socket_ = loop_.addFdSource(
        mosquitto_socket(handle_.get()), [this](short revents) { serve(revents); }, [this] { return pollRequest(); });
}

// What each state waits for. While the connection is being made only its
// outcome is asked for; during the TLS handshake only what TLS needs, as
// libmosquitto then holds its CONNECT back and would not write it.
RunLoop::PollRequest MqttClient::pollRequest() const
{
    mosquitto* m = handle_.get();
    if (state_ == State::Connecting) {
        return {POLLOUT, attemptDeadline_};
    }
    const auto housekeeping = loop_.now() + toDuration(kHousekeepingSeconds);
    bool writing = mosquitto_want_write(m);
    if (isHandshaking(m)) {
        writing = SSL_want_write(static_cast<const SSL*>(mosquitto_ssl_get(m)));
    }
    const short events = static_cast<short>(POLLIN | (writing ? POLLOUT : 0));
    if (state_ == State::Answering) {
        return {events, std::min(housekeeping, attemptDeadline_)};
    }
    return {events, housekeeping};
}

void MqttClient::serve(short revents)
{
    if (state_ != State::Connecting) {
        drive(revents);
        return;
    }
    int error = revents == 0 ? 0 : socketError(mosquitto_socket(handle_.get()));
    if (error == 0 && (revents & (POLLERR | POLLHUP)) != 0) {
        error = connectError_ != 0 ? connectError_ : ECONNREFUSED;
    }
    if (revents == 0 || error != 0) {
        addressFailed(revents == 0 ? fmt::format("no connection within {:g} s", settings_.answerSeconds)
                                   : errnoText(error));
        connectNext();
        return;
    }
    state_ = State::Answering;
    attemptDeadline_ = loop_.now() + toDuration(settings_.answerSeconds);
    drive(POLLIN | POLLOUT);
}

void MqttClient::drive(short revents)
{
    mosquitto* m = handle_.get();
    int code = MOSQ_ERR_SUCCESS;
    errno = 0;
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        code = mosquitto_loop_read(m, 1);
    }
    if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(m)) {
        code = mosquitto_loop_write(m, 1);
    }
    const int error = errno;
    if (code == MOSQ_ERR_SUCCESS) {
        code = mosquitto_loop_misc(m);
    }
    if (state_ == State::Failed || state_ == State::Waiting) {
        return;
    }
    const int fd = mosquitto_socket(m);
    if (code != MOSQ_ERR_SUCCESS || fd < 0) {
        lost(failureReason(code, error));
    } else if ((revents & (POLLERR | POLLHUP)) != 0) {
        // Gone, though the library did not notice (a TLS handshake that a
        // reset ended): the socket would be ready for ever.
        int pending = socketError(fd);
        if (pending == 0 && error != EAGAIN && error != EINPROGRESS) {
            pending = error;
        }
        lost(pending != 0 ? errnoText(pending) : "the broker closed the connection");
    } else if (state_ == State::Answering && loop_.now() >= attemptDeadline_) {
        lost(fmt::format("no answer within {:g} s", settings_.answerSeconds));
    }
}

std::string MqttClient::failureReason(int code, int error) const
{
    switch (code) {
    case MOSQ_ERR_SUCCESS:
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST: return "the broker closed the connection";
    case MOSQ_ERR_TLS: return state_ == State::Connected ? "TLS failed" : "the TLS handshake was cut short";
    case MOSQ_ERR_KEEPALIVE: return "the broker stopped answering";
    case MOSQ_ERR_CONN_REFUSED: return "the broker refused the connection";
    case MOSQ_ERR_ERRNO:
        if (error == 0) {
            return "the broker closed the connection";
        }
        return error == EPROTO && tls_ ? "TLS failed" : errnoText(error);
    default: return libraryText(code);
    }
}

void MqttClient::connectAnswered(int code)
{
    if (code != 0) {
        const std::string reason = mosquitto_connack_string(code);
        if (isSettingsRefusal(code)) {
            giveUp("the broker " + settings_.url.text() + " refused the connection: " + reason);
        }
        return;
    }
    state_ = State::Connected;
    everConnected_ = true;
    backoff_.reset();
    if (events_.note) {
        events_.note("connected to " + settings_.url.text());
    }
    if (!settings_.online.topic.empty()) {
        send(settings_.online);
    }
    republishRetained();
    flushQueue();
    subscribeAll();
}

void MqttClient::subscribe(const std::string& filter)
{
    subscriptions_.push_back(filter);
    if (state_ == State::Connected) {
        mosquitto_subscribe(handle_.get(), nullptr, filter.c_str(), settings_.qos);
    }
}

void MqttClient::readRetained(const std::string& filter)
{
    retainedReads_.push_back(filter);
    if (state_ == State::Connected) {
        askRetained(filter);
    }
}

void MqttClient::askRetained(const std::string& filter)
{
    int mid = 0;
    if (mosquitto_subscribe(handle_.get(), &mid, filter.c_str(), settings_.qos) == MOSQ_ERR_SUCCESS) {
        pendingReads_[mid] = filter;
    }
}

// Retained reads not yet acknowledged are asked again: a connection lost
// before the answer took their subscription with it.
void MqttClient::subscribeAll()
{
    pendingReads_.clear();
    for (const auto& filter : retainedReads_) {
        askRetained(filter);
    }
    for (const auto& filter : subscriptions_) {
        mosquitto_subscribe(handle_.get(), nullptr, filter.c_str(), settings_.qos);
    }
}

void MqttClient::subscribed(int mid)
{
    const auto read = pendingReads_.find(mid);
    if (read == pendingReads_.end()) {
        return;
    }
    mosquitto_unsubscribe(handle_.get(), nullptr, read->second.c_str());
    std::erase(retainedReads_, read->second);
    pendingReads_.erase(read);
}

// A broker that lost what it held retained (a restart without persistence)
// has it back; a clear published while away is delivered now.
void MqttClient::republishRetained()
{
    for (auto it = retained_.begin(); it != retained_.end();) {
        const bool sent = send({it->first, it->second, true});
        it = sent && it->second.empty() ? retained_.erase(it) : std::next(it);
    }
}

void MqttClient::flushQueue()
{
    if (const auto dropped = queue_.takeDropped(); dropped > 0 && events_.note) {
        events_.note(fmt::format("{} message{} dropped while the broker was away (the queue holds {})", dropped,
                                 dropped == 1 ? "" : "s", settings_.queueCapacity));
    }
    while (auto message = queue_.pop()) {
        if (!send(*message)) {
            queue_.push(std::move(*message));
            return;
        }
    }
}

void MqttClient::lost(const std::string& reason)
{
    if (tls_) {
        if (auto refusal = tls_->refusal()) {
            giveUp("TLS with " + settings_.url.text() + " failed: " + *refusal);
            return;
        }
    }
    const bool wasConnected = state_ == State::Connected;
    closeSocket();
    const std::string& address = addresses_[nextAddress_ - 1];
    const std::string where = address == settings_.url.host() ? "" : " (" + address + ")";
    retryLater(wasConnected ? "lost the broker " + settings_.url.text() + where + ": " + reason
                            : "no MQTT connection with the broker " + settings_.url.text() + where + ": " + reason);
}

// The socket stays the library's until its next attempt; shut, it holds
// nothing open at the broker meanwhile.
void MqttClient::closeSocket()
{
    socket_.cancel();
    if (const int fd = mosquitto_socket(handle_.get()); fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void MqttClient::retryLater(const std::string& reason)
{
    state_ = State::Waiting;
    const double delay = backoff_.nextDelay();
    warn(fmt::format("{}; trying again in {:g} s", reason, delay));
    retry_ = loop_.scheduleTimer(delay, false, [this](Timer&) { attempt(); });
}

void MqttClient::publish(MqttMessage message)
{
    if (message.retain) {
        const bool sent = state_ == State::Connected && send(message);
        if (sent && message.payload.empty()) {
            retained_.erase(message.topic);
        } else {
            retained_[message.topic] = std::move(message.payload);
        }
        return;
    }
    if (state_ != State::Connected || !send(message)) {
        queue_.push(std::move(message));
    }
}

bool MqttClient::send(const MqttMessage& message)
{
    return mosquitto_publish(handle_.get(), nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                             message.payload.data(), settings_.qos, message.retain) == MOSQ_ERR_SUCCESS;
}

void MqttClient::giveUp(const std::string& reason)
{
    state_ = State::Failed;
    closeSocket();
    if (events_.fatal) {
        events_.fatal(reason);
    }
}

void MqttClient::warn(const std::string& line) const
{
    if (events_.warn) {
        events_.warn(line);
    }
}

}  // namespace platform
