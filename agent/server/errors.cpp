/*
 * Builds the server errors that carry a fixed text and status; NotEnoughZivaz formats the price
 * and the balance into its message and keeps both numbers.
 */
#include "agent/server/errors.hpp"

#include <spdlog/fmt/fmt.h>

#include "agent/server/texts.hpp"

namespace lumar::server {

RevokedError::RevokedError(int status) : ServerError(REVOKED_TEXT, status) {}

PairCodeRefused::PairCodeRefused() : ServerError(PAIR_CODE_REFUSED_TEXT, 404) {}

NotEnoughZivaz::NotEnoughZivaz(long long zivaz, long long need)
    : ServerError(fmt::format(fmt::runtime(NOT_ENOUGH_TEXT), need, zivaz), 402), zivaz_(zivaz), need_(need) {}

VKTaskGone::VKTaskGone() : ServerError(VK_TASK_GONE_TEXT, 404) {}

}  // namespace lumar::server
