#pragma once
// Commands to a Redis Cluster: the slot of a command's keys, the map of which
// master serves which slot, and following the cluster's redirects. See
// cluster.md beside this file.
//
// The nodes of a cluster description are seeds: any one that answers gives
// the slot map. Every node, seed or announced by the cluster, is reached with
// node 0's authentication, TLS and SSH. Each request still opens its own
// connection and closes it; only the slot map is kept between requests, per
// cluster, so a warm request goes straight to the right master.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rdb/cancel.hpp"
#include "rdb/connection.hpp"
#include "rdb/connection_info.hpp"
#include "rdb/error.hpp"
#include "rdb/resp_reply.hpp"

namespace rdb {

inline constexpr std::uint16_t kClusterSlots = 16384;

// CRC16 (XMODEM) of the key, or of the text between its first "{" and the
// next "}" when that text is not empty, modulo 16384.
std::uint16_t key_slot(std::string_view key);

// Which arguments of a command are keys, for the commands a fixed table
// knows (the data views' commands and their kin); nullopt for any other
// command. An empty list: the command has no keys.
std::optional<std::vector<std::size_t>> known_key_positions(std::span<const std::string> args);

// The exact text Redis answers a command whose keys hash to different slots.
inline constexpr std::string_view kCrossSlot = "CROSSSLOT Keys in request don't hash to the same slot";

// Runs one command on the cluster the description names (`cluster` true):
// keyed commands on the master owning their slot, keyless ones on any
// master, following MOVED (the map learns the new owner) and ASK (ASKING
// first, on the same connection). `preludes` run first on the command's
// connection (HELLO 3 for a console). SCAN, KEYS, DBSIZE and the like are
// keyless: they see one master's keys only.
Result<resp::Reply> run_cluster_command(const ConnectionImpl& impl, std::span<const std::string> args,
                                        OpenLimits limits = {}, CancelSignal* cancel = nullptr,
                                        std::span<const std::vector<std::string>> preludes = {});

// Forgets every kept slot map (tests, and a benchmark's cold runs).
void forget_cluster_maps();

}  // namespace rdb
