/*
 * Splits a transform into translation, rotation rows and optional scale factors for the document,
 * and rebuilds it from them. Writing takes the column lengths as scale and stores the
 * orthonormalized matrix; reading orthonormalizes the stored rows again, then multiplies the scale
 * back into the columns. Both directions share one tolerance for treating a scale as 1.
 */
#include "package/TransformConverters.h"

#include <cmath>

#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvRotationMatrix;
using Foundation::QvTransform;
using Foundation::QvVector3T;

namespace {
// Applied to each factor separately: 1.000005 counts as 1 and is not stored, while 1.0001 on a
// single axis makes all three factors be written.
constexpr double kScaleTolerance = 1e-5;

bool isUnitScale(const QvVector3T<double>& s) {
  return std::fabs(s.x - 1.0) <= kScaleTolerance && std::fabs(s.y - 1.0) <= kScaleTolerance &&
         std::fabs(s.z - 1.0) <= kScaleTolerance;
}

double dot(const QvVector3T<double>& a, const QvVector3T<double>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const QvVector3T<double>& a) { return std::sqrt(dot(a, a)); }
QvVector3T<double> scaled(const QvVector3T<double>& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
QvVector3T<double> minus(const QvVector3T<double>& a, const QvVector3T<double>& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
// A zero vector comes back unchanged, which avoids dividing by zero.
QvVector3T<double> unit(const QvVector3T<double>& a) {
  double n = norm(a);
  return n > 0.0 ? scaled(a, 1.0 / n) : a;
}
}  // namespace

QvVector3T<double> getRotationScale(const QvRotationMatrix& m) {
  return {norm(m.column(0)), norm(m.column(1)), norm(m.column(2))};
}

// Column x keeps its direction, y loses its part along x, and z its parts along both. Columns
// (2,0,0), (1,3,0), (0,0,1) become the three unit axes.
QvRotationMatrix orthonormalized(const QvRotationMatrix& m) {
  QvVector3T<double> x = unit(m.column(0));
  QvVector3T<double> y = m.column(1);
  y = unit(minus(y, scaled(x, dot(x, y))));
  QvVector3T<double> z = m.column(2);
  z = unit(minus(minus(z, scaled(x, dot(x, z))), scaled(y, dot(y, z))));
  QvRotationMatrix r;
  const QvVector3T<double> cols[3] = {x, y, z};
  for (int j = 0; j < 3; ++j) {
    r(0, j) = cols[j].x;
    r(1, j) = cols[j].y;
    r(2, j) = cols[j].z;
  }
  return r;
}

void writeTransformElement(const QvTransform& transform, CqvpTransform* element) {
  if (element == nullptr) return;
  if (CqvpTranslation* t = element->addTranslation()) {
    QvVector3T<double> v = transform.getTranslation();
    t->x = v.x;
    t->y = v.y;
    t->z = v.z;
  }
  QvRotationMatrix m = transform.getRotation();
  QvVector3T<double> scale = getRotationScale(m);
  QvRotationMatrix r = orthonormalized(m);
  if (CqvpRotation* rot = element->addRotation()) {
    rot->xx = r(0, 0), rot->xy = r(0, 1), rot->xz = r(0, 2);
    rot->yx = r(1, 0), rot->yy = r(1, 1), rot->yz = r(1, 2);
    rot->zx = r(2, 0), rot->zy = r(2, 1), rot->zz = r(2, 2);
  }
  // The factors come from the unnormalized matrix, because the columns of r no longer carry them.
  if (isUnitScale(scale)) return;
  if (CqvpScaling* s = element->addScaling()) {
    s->x = scale.x;
    s->y = scale.y;
    s->z = scale.z;
  }
}

void readTransformElement(const CqvpTransform* element, QvTransform& transform) {
  transform = QvTransform();
  if (element == nullptr) return;
  if (const CqvpTranslation* t = element->T) transform.setTranslation({t->x, t->y, t->z});
  QvRotationMatrix rotation;
  if (const CqvpRotation* r = element->R) {
    rotation = orthonormalized(QvRotationMatrix({r->xx, r->xy, r->xz}, {r->yx, r->yy, r->yz}, {r->zx, r->zy, r->zz}));
  }
  if (const CqvpScaling* s = element->S) {
    QvVector3T<double> factors{s->x, s->y, s->z};
    if (!isUnitScale(factors)) {
      // Scaling whole columns gives rotation times diagonal scale. It must follow
      // orthonormalization, which would strip the factors again.
      for (int i = 0; i < 3; ++i) {
        rotation(i, 0) *= factors.x;
        rotation(i, 1) *= factors.y;
        rotation(i, 2) *= factors.z;
      }
    }
  }
  transform.setRotation(rotation);
}

}  // namespace Korveth::Nexmora::Data
