#pragma once
// How loud a note-on plays: the gain handed to the voice, the same multiplier an accented step
// gets. Velocity 100 is an unaccented step (1), 127 an accented one (1 + the song's accent);
// between them the gain rises in a straight line, and below 100 it falls in proportion to the
// velocity (50 plays at half gain). Velocity 0 is a note-off and plays nothing.
namespace kelvane::midi {

inline constexpr int kUnaccentedVelocity = 100;
inline constexpr int kAccentedVelocity = 127;

inline double gainForVelocity(int velocity, double accent) {
  if (velocity <= 0) return 0;
  if (velocity <= kUnaccentedVelocity) return velocity / double(kUnaccentedVelocity);
  const int above = velocity > kAccentedVelocity ? kAccentedVelocity - kUnaccentedVelocity
                                                 : velocity - kUnaccentedVelocity;
  return 1 + accent * above / double(kAccentedVelocity - kUnaccentedVelocity);
}

}  // namespace kelvane::midi
