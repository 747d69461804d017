#pragma once
// A master watched by sentinels: which server is the master right now.
//
// A description with a `sentinel` member names the sentinels in its nodes.
// Before a request reaches Redis, the sentinels are asked in turn (SENTINEL
// GET-MASTER-ADDR-BY-NAME) for the master's address; the answer is kept for
// a few seconds, so a burst of requests asks once. A request whose master
// cannot be reached, or answers READONLY (it has become a replica), asks
// the sentinels again and tries once more: a failover is followed by the
// next request. See cluster.md beside this file.
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "rdb/cancel.hpp"
#include "rdb/connection.hpp"
#include "rdb/connection_info.hpp"
#include "rdb/error.hpp"
#include "rdb/resp_reply.hpp"

namespace rdb {

inline constexpr std::chrono::milliseconds kSentinelAnswerKept{3000};

// The master's parameters: `base` (node 0's, as connection_params gives
// them) with the address the sentinels name. `fresh` skips the kept answer.
Result<ConnectionParams> sentinel_master(const ConnectionImpl& impl, const ConnectionParams& base,
                                         OpenLimits limits = {}, CancelSignal* cancel = nullptr,
                                         bool fresh = false);

// Runs one command for a description: on node 0 for a single server, on the
// master the sentinels name for a watched one (asking again and retrying
// once after a failed opening or a READONLY reply).
Result<resp::Reply> run_described(const ConnectionImpl& impl, const ConnectionParams& base,
                                  std::span<const std::string> args, OpenLimits limits = {},
                                  CancelSignal* cancel = nullptr,
                                  std::span<const std::vector<std::string>> preludes = {});

// Forgets every kept answer (tests).
void forget_sentinel_answers();

}  // namespace rdb
