#include "serializer/grid_writer.hpp"

namespace virn {

GridOffer offer_grid(Writer& /*w*/, PyObject* /*list*/, std::uint64_t /*level*/) {
  return GridOffer::Declined;
}

}  // namespace virn
