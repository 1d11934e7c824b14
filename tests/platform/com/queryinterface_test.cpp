/*
 * Checks how ZtQueryInterfaceFor picks a base class when an interface is inherited more than once.
 * Shapes lists its interfaces, and the test compares each answer with the address of the expected
 * base, then checks that refusals clear the pointer and take no reference.
 */
#include <com/com.h>

#include <gtest/gtest.h>

namespace {

struct IShape : IUnknown {
  virtual int STDMETHODCALLTYPE Sides() = 0;
};
// Inheritance is not virtual, so each of these brings its own IShape and IUnknown into Shapes. A
// direct cast from Shapes to either would be ambiguous.
struct ILeftShape : IShape {};
struct IRightShape : IShape {};
struct IColour : IUnknown {
  virtual int STDMETHODCALLTYPE Hue() = 0;
};

const IID IID_IShape = {0x7B2E3F51, 0x4C8D, 0x4E2B, {0xAF, 0x66, 0x1D, 0x9C, 0x8E, 0x3B, 0x2A, 0x01}};
const IID IID_ILeftShape = {0x7B2E3F51, 0x4C8D, 0x4E2B, {0xAF, 0x66, 0x1D, 0x9C, 0x8E, 0x3B, 0x2A, 0x02}};
const IID IID_IRightShape = {0x7B2E3F51, 0x4C8D, 0x4E2B, {0xAF, 0x66, 0x1D, 0x9C, 0x8E, 0x3B, 0x2A, 0x03}};
const IID IID_IColour = {0x7B2E3F51, 0x4C8D, 0x4E2B, {0xAF, 0x66, 0x1D, 0x9C, 0x8E, 0x3B, 0x2A, 0x04}};

}  // namespace

ZT_DEFINE_IID_TRAIT(IShape, IID_IShape);
ZT_DEFINE_IID_TRAIT(ILeftShape, IID_ILeftShape);
ZT_DEFINE_IID_TRAIT(IRightShape, IID_IRightShape);
ZT_DEFINE_IID_TRAIT(IColour, IID_IColour);

namespace {

// IShape is inherited twice; the object answers it through the right one.
// IColour is inherited but not listed.
class Shapes final : public ILeftShape, public IRightShape, public IColour {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // ZtVia names the interface asked for, then the base to reach it through. IUnknown has one
    // fixed path, so its pointer is the same on every query.
    return ZtQueryInterfaceFor<ZtVia<IUnknown, ILeftShape>, ILeftShape, IRightShape,
                               ZtVia<IShape, IRightShape>>(this, iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Does not delete at zero, because the test keeps the object on the stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // One override serves both inherited IShape bases.
  int STDMETHODCALLTYPE Sides() override { return 3; }
  int STDMETHODCALLTYPE Hue() override { return 0; }

  ULONG refs = 1;
};

TEST(QueryInterfaceFor, AnswersTheListedFacesAndRefusesTheRest) {
  Shapes shapes;
  IUnknown* const left = static_cast<ILeftShape*>(&shapes);
  IUnknown* const right = static_cast<IRightShape*>(&shapes);
  // With equal addresses the table below could not tell the two paths apart.
  ASSERT_NE(left, right);
  const struct {
    const IID* iid;
    IUnknown* expected;
  } answered[] = {
      {&IID_IUnknown, left},
      {&IID_ILeftShape, left},
      {&IID_IRightShape, right},
      {&IID_IShape, static_cast<IShape*>(static_cast<IRightShape*>(&shapes))},
  };
  for (const auto& c : answered) {
    void* got = nullptr;
    EXPECT_EQ(shapes.QueryInterface(*c.iid, &got), S_OK);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(shapes.refs, 2u) << "one reference per answer";
    shapes.Release();
  }

  for (const IID* iid : {&IID_IColour, &IID_IStream, &GUID_NULL}) {
    // Starts non-null, pointing at itself, so the check proves that a refusal clears it.
    void* got = &got;
    EXPECT_EQ(shapes.QueryInterface(*iid, &got), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
  }
  EXPECT_EQ(shapes.QueryInterface(IID_IRightShape, nullptr), E_POINTER);
  EXPECT_EQ(shapes.refs, 1u);
}

}  // namespace
