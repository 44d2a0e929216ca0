/*
 * Gathers the host's POSIX socket functions into the table of services handed to the OSE client;
 * entries are matched by position, so their order must follow ose_socket_services.
 */
#include "app/ose_sockets.h"

#include "platform/posix_ose_socket.h"

namespace ksx {

ose_socket_services posix_ose_sockets() {
    return {posix_ose_stream_socket, posix_ose_datagram_socket, posix_ose_close,       posix_ose_last_error,
            posix_ose_parse_dotted,  posix_ose_lookup,          posix_ose_connect,     posix_ose_wait,
            posix_ose_poll_readable, posix_ose_recv,            posix_ose_send,        posix_ose_set_option,
            posix_ose_bind,          posix_ose_recvfrom,        posix_ose_sendto,      posix_ose_hostname,
            posix_ose_now};
}

}  // namespace ksx
