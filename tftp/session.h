// tftp/session.h: serving one firmware image to the device, block by block.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "tftp/options.h"
#include "tftp/packets.h"
#include "tftp/session_record.h"

// Serves the image of the current target_mode to the peer as its read
// request's `options` ask, then runs the completion step. Returns when
// that has finished.
void run_tftp_session(SOCKET udp_socket, uint32_t local_address, uint16_t local_port,
                      uint32_t peer_address, uint16_t peer_port, const char *file_name,
                      const TftpRequestOptions &options);

// The image is read in place from the program file, a page at a time as
// the transfer first touches it: from the disk, on a PC that has not read
// the program lately. Reading a byte of every page while the device has
// not yet asked does that waiting before the transfer instead of between
// its blocks.
void warm_served_image();

UploadOutcome serve_image(TftpSession *session);
void send_oack(SOCKET udp_socket, char *packet_buffer, const sockaddr_in *peer, uint32_t image_size,
               const TftpGrant &grant);
void send_data_block(SOCKET udp_socket, char *packet_buffer, const uint8_t *data, int32_t count,
                     uint16_t block, const sockaddr_in *peer);
