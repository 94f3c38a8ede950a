/*
 * Drives timeline_pass with scripted music positions and checks its effects. pass_at hands the
 * pass a fresh ScriptedStream and clears installs, and the --wrap functions record every load and
 * canvas request into installs and keep alive as the set of surfaces not yet freed. The suite runs
 * on the dummy video driver with a 1024x768 screen, inside a temporary folder holding 8x8
 * one-colour pictures under the show's names. TearDown frees picture, so each test starts with
 * nothing installed. The exit tests run the pass in a child process through EXPECT_EXIT, so the
 * exit does not end this process.
 */
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dot_circles.h"
#include "scripted_stream.h"
#include "show_setup.h"
#include "timeline_loop.h"

// The surfaces the timeline loads and creates are tracked through the linker's --wrap.
static std::vector<std::string> installs;  // file names, and "canvas" for a new effect canvas
// Holds exactly the current picture after a correct pass, so a replaced surface that is not freed
// shows up as a size above 1.
static std::set<SDL_Surface*> alive;
// When set, a canvas request is still recorded in installs but fails with null, to test the pass
// without a canvas.
static bool refuse_canvas = false;

extern "C" {
SDL_Surface* __real_IMG_Load(const char*);
SDL_Surface* __real_SDL_CreateRGBSurface(Uint32, int, int, int, Uint32, Uint32, Uint32, Uint32);
void __real_SDL_FreeSurface(SDL_Surface*);

SDL_Surface* __wrap_IMG_Load(const char* file) {
  // Recorded before loading, so a file that fails to load still appears as an attempt.
  installs.push_back(file);
  SDL_Surface* surface = __real_IMG_Load(file);
  if (surface) alive.insert(surface);
  return surface;
}
SDL_Surface* __wrap_SDL_CreateRGBSurface(Uint32 flags, int width, int height, int depth, Uint32 r,
                                         Uint32 g, Uint32 b, Uint32 a) {
  installs.push_back("canvas");
  // Returns before the real call, so alive gains nothing.
  if (refuse_canvas) return nullptr;
  SDL_Surface* surface = __real_SDL_CreateRGBSurface(flags, width, height, depth, r, g, b, a);
  alive.insert(surface);
  return surface;
}
void __wrap_SDL_FreeSurface(SDL_Surface* surface) {
  // Erasing a surface that is not in the set does nothing, so surfaces created before the wrap
  // took effect are harmless here.
  alive.erase(surface);
  __real_SDL_FreeSurface(surface);
}
}

namespace {

const char* const picture_files[] = {step1_shows, coffee_shows, machine_shows, portal_shows,
                                     all_done_shows};

class TimelineTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_Init(SDL_INIT_VIDEO);
    screen = SDL_SetVideoMode(1024, 768, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
    // Small pictures of one colour each, under the show's names; IMG_Load reads them by content.
    std::string folder = testing::TempDir() + "timeline_test";
    mkdir(folder.c_str(), 0755);
    // The timeline loads its pictures by relative name, so the working folder must be this one.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // Picture i gets red 40*(i+1): step1 is 40 and all_done is 200, the values the pixel checks
    // below expect.
    for (int i = 0; i < 5; i++) write_picture(picture_files[i], 8, 8, 40 * (i + 1));
  }
  static void TearDownTestSuite() { SDL_Quit(); }
  static void write_picture(const char* file, int width, int height, Uint8 red) {
    // Uses the real functions, so making the test pictures leaves installs and alive untouched.
    SDL_Surface* surface = __real_SDL_CreateRGBSurface(0, width, height, 32, 0, 0, 0, 0);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, red, 0, 0));
    SDL_SaveBMP(surface, file);
    __real_SDL_FreeSurface(surface);
  }
  void SetUp() override { ASSERT_TRUE(screen); }
  void TearDown() override {
    // Goes through the wrapped free, so alive is empty again before the next test.
    if (picture) SDL_FreeSurface(picture);
    picture = nullptr;
    music_stream = nullptr;
  }
  // Runs one pass at the planned positions and returns what it installed.
  ScriptedStream* pass_at(std::vector<int> positions) {
    // The stream returns the positions in order, one per reading. For example, {0, 67120, 67121,
    // 0} lets rows 1 and 2 each see their own value.
    auto* stream = new ScriptedStream(std::move(positions));
    music_stream = stream;
    // Cleared here, so installs holds only what this one pass requested.
    installs.clear();
    timeline_pass();
    return stream;
  }
  Uint32 screen_pixel(int x, int y) {
    return static_cast<Uint32*>(screen->pixels)[y * screen->pitch / 4 + x];
  }
};

}  // namespace

TEST_F(TimelineTest, EachRowActsInsideItsWindowOnly) {
  using Installs = std::vector<std::string>;
  // Each position maps to the exact list one pass installs; the positions sit at each window's
  // edges, inside and just outside.
  const std::pair<int, Installs> cases[] = {
      {0, {step1_shows}},
      {step1_until, {step1_shows}},
      {coffee_after + 1, {coffee_shows}},
      {coffee_until, {coffee_shows}},
      {coffee_until + 1, {}},
      {machine_after, {}},
      {machine_after + 1, {machine_shows}},
      {machine_until, {machine_shows}},
      {machine_until + 1, {}},
      {portal_after, {}},
      {portal_after + 1, {portal_shows}},
      {portal_until, {portal_shows}},
      {portal_until + 1, {}},
      {dots_after, {}},
      {dots_after + 1, {"canvas"}},
      {all_done_after, {"canvas"}},
      {dots_until, {"canvas", all_done_shows}},  // the effect frame is drawn, then replaced
      {all_done_until, {all_done_shows}},
      {all_done_until + 1, {}},
      {show_end_mark, {}},
  };
  for (const auto& [position, expected] : cases) {
    pass_at({position});
    EXPECT_EQ(installs, expected) << "at position " << position;
  }
}

TEST_F(TimelineTest, PastTheEndMarkTheShowExitsWithStatus1) {
  // The position lies past show_end_mark, so the pass calls exit(1) in the child.
  EXPECT_EXIT(pass_at({640000}), testing::ExitedWithCode(1), "");
}

TEST_F(TimelineTest, KeysAreIgnoredAndClosingTheWindowExitsWithStatus3) {
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_ESCAPE;
  // The Escape key is queued before the pass, which still installs step1 only.
  SDL_PushEvent(&key);
  pass_at({0});
  EXPECT_EQ(installs, std::vector<std::string>{"step1.png"});
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  // The quit event sits in the queue the forked child inherits, so the child exits with status 3.
  EXPECT_EXIT(pass_at({100000}), testing::ExitedWithCode(3), "");
  while (SDL_PollEvent(&quit)) {
  }  // the request went to the child that exited; this process carries on
}

TEST_F(TimelineTest, EveryComparisonReadsTheClockAfreshAndTellsItToPlay) {
  // The expected counts are the clock readings one pass makes at that position; a play is expected
  // after each reading.
  for (auto [position, readings] : {std::pair{0, 7}, {100000, 8}, {300000, 11}, {505907, 12}}) {
    ScriptedStream* stream = pass_at({position});
    EXPECT_EQ(stream->readings, readings) << "at position " << position;
    EXPECT_EQ(stream->plays, readings);
  }
  // Row 1 sees 0, row 2 sees 67120 and then 67121: both act in the same pass.
  pass_at({0, 67120, 67121, 0});
  EXPECT_EQ(installs, (std::vector<std::string>{"step1.png", "this is coffee.png"}));
  // Row 2's first reading passes, its second is past the window: it does not act.
  pass_at({100000, 69000, 69121, 0});
  EXPECT_TRUE(installs.empty());
}

TEST_F(TimelineTest, ReplacedPicturesAreReleasedAndTheLastStaysOnScreen) {
  // The positions fall inside the picture windows, so each pass replaces the previous picture and
  // frees it.
  for (int position : {0, 10, 67120, 67121, 300000, 300001, 505907, 506000}) {
    pass_at({position});
    EXPECT_EQ(alive.size(), 1u) << "at position " << position;
    EXPECT_EQ(alive.count(picture), 1u);
  }
  effect_counter = 100;
  // Between the windows nothing is installed: "all_done.png" stays on screen.
  pass_at({600000});
  EXPECT_EQ(alive.size(), 1u);
  // Red 200 is all_done's colour (index 4 in picture_files).
  EXPECT_EQ(screen_pixel(0, 0), SDL_MapRGB(screen->format, 200, 0, 0));
}

TEST_F(TimelineTest, ASmallPictureSitsTopLeftOnBlack) {
  pass_at({0});
  // The 8x8 picture fills (0,0) to (7,7), so (8,0) is the first black pixel to its right.
  EXPECT_EQ(screen_pixel(7, 7), SDL_MapRGB(screen->format, 40, 0, 0));
  EXPECT_EQ(screen_pixel(8, 0), SDL_MapRGB(screen->format, 0, 0, 0));
  EXPECT_EQ(screen_pixel(1023, 767), SDL_MapRGB(screen->format, 0, 0, 0));
}

TEST_F(TimelineTest, AMissingPictureOrCanvasGivesBlackFrames) {
  pass_at({0});
  ASSERT_TRUE(picture);
  // Renaming the file makes the load return null; it is put back before the checks so later tests
  // find it.
  std::rename("step1.png", "step1.png.away");
  pass_at({0});
  std::rename("step1.png.away", "step1.png");
  EXPECT_EQ(picture, nullptr);
  EXPECT_TRUE(alive.empty()) << "the previous picture is released all the same";
  EXPECT_EQ(screen_pixel(0, 0), SDL_MapRGB(screen->format, 0, 0, 0));

  refuse_canvas = true;
  // An unchanged counter after the pass shows no effect frame was drawn.
  int counter = effect_counter;
  pass_at({300000});
  refuse_canvas = false;
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(effect_counter, counter) << "no frame is drawn without a canvas";
  EXPECT_EQ(screen_pixel(0, 0), SDL_MapRGB(screen->format, 0, 0, 0));
}
