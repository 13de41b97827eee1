#!/usr/bin/env python3
"""Writes the bike model table that bike/models.cpp includes (its 80
BikeInfo records) from the per-model figures below.  The build runs it into
its generated folder whenever this file changes:

    python3 tools/bike_table.py OUT [--summary]

--summary prints each model's primary ratio, shift points and top speed to
standard error.

How the numbers come about:
- The full-size models share one geometry (wheels, frame box, steering head,
  fork, swingarm, rider position), so the stock collision shapes and the rider
  pose fit all of them.  The minis are that geometry at MINI_SCALE, with their
  own shapes and the grips and pegs of the pose moved in with the bars and
  frame (see MINI_SCALE below for their wheel masses).
- Frame masses follow the wet weights of the real machines: a class base plus a
  small offset per maker and year (fuel injection and electric starters added
  weight, the Austrian bikes are the lightest).
- Spring rates are the cr125's scaled by the frame plus rider mass relative to
  the cr125, times a class factor for the shock (SHOCK_CLASS), so that every
  bike sits about a third into its rear travel with the standard rider;
  damping scales with the square root of that mass.
- Tyres have a knobbly's section radius (TYRE_SECTION) and the top speeds are
  reached on the rolling radius (ROLLING_SINK below the outer radius).
- Gear ratios follow the steps of the real gearboxes and sprockets are the real
  ones; the primary ratio of each bike is then set so that top gear at the rev limit gives the class's
  top speed (the two bikes with given ratios keep them).
- Open-throttle torque is a monotone cubic through a class shape: two-strokes
  idle at a third of the peak and climb steeply into a narrow band, then fall
  away smoothly (a 125 over-revs: 1000 rpm past its peak it still makes about
  90 % of its peak power, so it pulls on after each shift); four-strokes
  start higher, hold a broad plateau and stop hard at the limiter.  The curve crosses zero at the rev limit (four-strokes) or
  250 rpm past it (two-strokes), stays at zero for one more sample, then goes
  down as friction.  Closed-throttle torque
  is the engine braking: a little push below idle, zero at idle, then
  quadratic in speed, stronger for bigger four-strokes.
- Shift points: up-shift just below the rev limit, down-shift low enough that an
  up-shift never lands below it.
"""
import math
import os
import sys

RPM_STEP = 500
POINTS = 50


def pchip(xs, ys, x):
    """Monotone cubic (Fritsch-Carlson) through the knots, clamped outside."""
    n = len(xs)
    if x <= xs[0]:
        return ys[0]
    if x >= xs[-1]:
        return ys[-1]
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    for i in range(n - 1):
        if xs[i] <= x <= xs[i + 1]:
            t = (x - xs[i]) / h[i]
            h00 = 2 * t ** 3 - 3 * t ** 2 + 1
            h10 = t ** 3 - 2 * t ** 2 + t
            h01 = -2 * t ** 3 + 3 * t ** 2
            h11 = t ** 3 - t ** 2
            return h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1]
    return ys[-1]


# Class torque shapes: share of peak torque against rpm / peak rpm on the way
# up, and against the share of the way from the peak to the zero point on the
# way down.
RISE = {
    '2t': [(0, 0.31), (0.2, 0.31), (0.25, 0.357), (0.5, 0.60), (0.75, 0.88), (0.9, 0.98), (1, 1)],
    '2t_big': [(0, 0.30), (0.25, 0.33), (0.5, 0.52), (0.75, 0.84), (0.9, 0.97), (1, 1)],
    '4t': [(0, 0.39), (0.2, 0.49), (0.5, 0.73), (0.75, 0.94), (0.9, 0.99), (1, 1)],
    '4t_big': [(0, 0.45), (0.2, 0.58), (0.5, 0.82), (0.75, 0.96), (0.9, 0.995), (1, 1)],
    'mini': [(0, 0.35), (0.25, 0.45), (0.5, 0.66), (0.75, 0.90), (1, 1)],
}
FALL = {
    '2t': [(0, 1), (0.12, 0.97), (0.37, 0.815), (0.62, 0.55), (0.83, 0.26), (1, 0)],
    '2t_big': [(0, 1), (0.15, 0.93), (0.4, 0.68), (0.7, 0.32), (0.88, 0.12), (1, 0)],
    '4t': [(0, 1), (0.3, 0.93), (0.6, 0.84), (0.75, 0.76), (0.875, 0.40), (1, 0)],
    '4t_big': [(0, 1), (0.3, 0.95), (0.6, 0.86), (0.75, 0.78), (0.875, 0.42), (1, 0)],
    'mini': [(0, 1), (0.3, 0.90), (0.6, 0.66), (0.85, 0.30), (1, 0)],
}


def open_curve(shape, peak, peak_rpm, limit, friction):
    # A four-stroke's limiter cuts the ignition at the limit; a two-stroke
    # runs on a little past it.
    zero = limit if shape.startswith('4t') else limit + 250.0
    rx = [u * peak_rpm for u, _ in RISE[shape]]
    ry = [f * peak for _, f in RISE[shape]]
    fx = [peak_rpm + v * (zero - peak_rpm) for v, _ in FALL[shape]]
    fy = [f * peak for _, f in FALL[shape]]
    out = []
    for i in range(POINTS):
        rpm = i * RPM_STEP
        if rpm <= peak_rpm:
            t = pchip(rx, ry, rpm)
        elif rpm < zero:
            t = pchip(fx, fy, rpm)
        else:
            # Zero at the first sample past the limiter and the next, then
            # friction grows linearly from there.
            first = math.ceil(zero / RPM_STEP) * RPM_STEP
            k = (rpm - first) / RPM_STEP
            t = 0.0 if k <= 1 else -k * friction
        out.append(t)
    return out


def closed_curve(push, idle, linear, quad):
    out = []
    for i in range(POINTS):
        rpm = i * RPM_STEP
        if rpm < idle:
            t = push * min(1.0, (idle - rpm) / 1000.0)
        else:
            x = (rpm - idle) / 1000.0
            t = -(linear * x + quad * x * x)
        out.append(t)
    return out


# Tyres: the outer radii are a 21-inch front (1.1667 ft) and a 19-inch rear
# (1.0833 ft); the tyre's cross-section radius is that of a knobbly's
# carcass flank (0.11 ft), so that a bike and rider at rest flatten each tyre
# about 0.05 ft (15 mm), as a knobbly at race pressure does.  The contact
# stiffens with the share of the section that is squashed: with the cr125's
# fat 0.3333 ft section the same load sinks 0.11 ft.
TYRE_SECTION = 0.11
FULL = dict(
    front=((0, 1.09, 1.11), 1.1667 - TYRE_SECTION, TYRE_SECTION),
    rear=((0, 1.04, 6.0), 1.0833 - TYRE_SECTION, TYRE_SECTION),
    frame=(0, 1.98, 3.6), box=(0.8333, 1.6667, 1.6667),
    fork_upper=(0, 2.9, 2.16), swingarm=(0, 1.34, 4.99), pivot=(0, 1.6, 4.08),
    fork_lower=(0, 1.77, 1.59), spacing=0.8333, fork_length=3.0,
    fork_preload=(-0.04, 0.04), fork_air=(0.41667, 0.25), fork_travel=1.0,
    shock_preload=(0, 0.3), spare_a=(0, 0.0833, 0.0833), rider=(0, 4.5, 4.12),
    spare_b=(-0.6667, 0.5),
)

CLASS = {
    # top speed at the limiter in top gear (mph), torque shape, friction per
    # 500 rpm past the limiter (counted from the first zero sample), engine
    # braking (push, idle, linear, quadratic), crank inertia.
    '125': dict(top=64, shape='2t', friction=0.5, brake=(2, 1500, 1.0, 0.0), inertia=0.00488),
    '250': dict(top=70, shape='2t_big', friction=0.6, brake=(2.5, 1500, 1.2, 0.0),
                inertia=0.0075),
    '250f': dict(top=63, shape='4t', friction=0.5, brake=(3, 1500, 1.0, 0.008), inertia=0.004),
    '350': dict(top=67, shape='4t', friction=0.6, brake=(3.5, 1400, 1.2, 0.009), inertia=0.0052),
    '450f': dict(top=73, shape='4t_big', friction=0.75, brake=(4, 1300, 1.5, 0.012),
                 inertia=0.0066),
    '50': dict(top=38, shape='mini', friction=0.1, brake=(0.5, 1500, 0.2, 0.0), inertia=0.00119),
}

# Reference bike for the suspension: the cr125's springs and damping carry
# frame + rider mass 3.65375 + 4.6875.  Springs scale with that mass, damping
# with its square root.
REF_SPRUNG = 3.65375 + 4.6875
REF_FORK_K = (322.5, 860.1)
REF_SHOCK_K = (1814.3, 4502.2)
REF_FORK_D = (60, 60, 30, 30)
REF_SHOCK_D = (800, 200, 600, 150)
# Shock springs per class on top of the mass scaling, set so that each class
# sits a third into its rear travel (race sag) with the standard rider and the
# middle spring and preload: the heavier machines need less than the scaling
# gives, the mini (a full-size rider on a small bike) more travel per pound.
SHOCK_CLASS = {'125': 1.06, '250': 1.06, '250f': 1.16, '350': 1.12, '450f': 1.08, '50': 0.86}
FORK_CLASS = {'125': 1.0, '250': 1.01, '250f': 1.0, '350': 1.0, '450f': 1.0, '50': 1.0}

GEARS = {
    'cr125': [2.357, 1.867, 1.579, 1.294, 1.133, -1],
    'kx125': [2.861, 2.228, 1.835, 1.553, 1.35, 1.2],
    'rm125': [2.6, 2.174, 1.835, 1.553, 1.35, 1.2],
    'yz125': [2.657, 2.16, 1.8, 1.543, 1.356, 1.2],
    '125sx': [2.604, 2.188, 1.875, 1.618, 1.42, 1.25],
    'cr250': [1.857, 1.5, 1.263, 1.095, 0.96, -1],
    'kx250': [1.786, 1.5, 1.235, 1.063, 0.92, -1],
    'rm250': [2.0, 1.625, 1.333, 1.125, 0.961, -1],
    'yz250': [2.133, 1.75, 1.437, 1.21, 1.043, -1],
    '250sx': [1.889, 1.562, 1.313, 1.133, 1.0, -1],
    'crf250': [2.742, 2.24, 1.848, 1.581, 1.338, -1],
    'kx250f': [2.399, 1.999, 1.68, 1.449, 1.26, -1],
    'rmz250': [2.523, 2.111, 1.781, 1.508, 1.316, -1],
    'yz250f': [2.571, 2.125, 1.789, 1.5, 1.318, -1],
    '250sxf': [2.66, 2.161, 1.773, 1.496, 1.274, -1],
    '350sxf': [2.6, 2.113, 1.733, 1.463, 1.245, -1],
    'fc250': [2.66, 2.161, 1.773, 1.496, 1.274, -1],
    'crf450': [1.733, 1.412, 1.188, 1.045, 0.909, -1],
    'kx450f': [1.786, 1.471, 1.235, 1.05, 0.92, -1],
    'rmz450': [1.866, 1.571, 1.294, 1.095, 0.952, -1],
    'yz450f': [1.928, 1.562, 1.333, 1.15, 1.0, -1],
    '450sxf': [1.933, 1.563, 1.313, 1.133, 1.0, -1],
    'fc450': [1.933, 1.563, 1.313, 1.133, 1.0, -1],
    'rs50': [3.9, 2.86, 2.21, 1.82, 1.56, 1.365],
}

# name, class, family (graphics and gearbox), engine class key for the torque
# shape, frame mass, fork mass, sprockets, peak torque, peak rpm, rev limit.
MODELS = []


def m(name, cls, family, engine, frame, fork, sprockets, peak, peak_rpm, limit, **extra):
    MODELS.append(dict(name=name, cls=cls, family=family, engine=engine, frame=frame, fork=fork,
                       sprockets=sprockets, peak=peak, peak_rpm=peak_rpm, limit=limit, **extra))


YEARS_250F = [2007, 2008, 2009, 2013, 2016, 2017, 2018]
YEARS_450F = [2011, 2013, 2016, 2017, 2018]

# Honda
m('cr125', '125', 'cr125', '125', 3.65375, 0.7397, (13, 52), 15.97, 10000, 12750,
  primary=3.15, shift=(9400, 12000), curves='given', fork_k=REF_FORK_K, shock_k=REF_SHOCK_K)
for y, fr, pk, rpm, lim in zip(YEARS_250F, [4.12, 4.12, 4.14, 4.22, 4.22, 4.20, 4.26],
                               [18.6, 18.8, 19.0, 19.6, 20.0, 20.2, 20.9],
                               [9500, 9500, 9750, 10000, 10000, 10250, 10500],
                               [13250, 13250, 13500, 13500, 13500, 13750, 14000]):
    m('crf250(%d)' % y, '250f', 'crf250', '250f', fr, 0.70, (13, 48 if y < 2018 else 49), pk, rpm,
      lim)
m('cr250(2007)', '250', 'cr250', '250', 3.98, 0.73, (13, 48), 29.5, 8000, 9750)
for y, fr, pk, rpm, lim in zip(YEARS_450F, [4.46, 4.42, 4.44, 4.43, 4.50],
                               [34.0, 34.3, 34.8, 35.0, 36.4], [7000, 7250, 7250, 7500, 7750],
                               [11000, 11000, 11250, 11250, 11500]):
    m('crf450(%d)' % y, '450f', 'crf450', '450f', fr, 0.72, (13, 48), pk, rpm, lim)
# Kawasaki
m('kx125', '125', 'kx125', '125', 3.70, 0.745, (13, 51), 15.4, 10500, 13000)
for y, fr, pk, rpm, lim in zip(YEARS_250F, [4.14, 4.14, 4.16, 4.26, 4.22, 4.20, 4.20],
                               [18.9, 19.0, 19.2, 19.8, 20.1, 20.4, 20.6],
                               [9750, 9750, 9750, 10000, 10250, 10250, 10500],
                               [13250, 13250, 13250, 13500, 13500, 13750, 14000]):
    m('kx250f(%d)' % y, '250f', 'kx250f', '250f', fr, 0.705, (13, 50), pk, rpm, lim)
m('kx250(2006)', '250', 'kx250', '250', 4.02, 0.735, (14, 49), 29.0, 7750, 9500)
for y, fr, pk, rpm, lim in zip(YEARS_450F, [4.56, 4.55, 4.52, 4.50, 4.53],
                               [34.5, 34.6, 35.0, 35.2, 35.8], [7250, 7250, 7500, 7500, 7500],
                               [11000, 11000, 11250, 11250, 11250]):
    m('kx450f(%d)' % y, '450f', 'kx450f', '450f', fr, 0.725, (13, 50), pk, rpm, lim)
# Suzuki
m('rm125', '125', 'rm125', '125', 3.68, 0.74, (13, 49), 15.0, 10000, 12500)
for y, fr, pk, rpm, lim in zip(YEARS_250F, [4.15, 4.16, 4.16, 4.24, 4.24, 4.24, 4.20],
                               [18.5, 18.7, 18.9, 19.5, 19.8, 19.9, 20.1],
                               [9500, 9500, 9750, 10000, 10000, 10000, 10250],
                               [13000, 13250, 13250, 13500, 13500, 13500, 13750]):
    m('rmz250(%d)' % y, '250f', 'rmz250', '250f', fr, 0.705, (13, 48), pk, rpm, lim)
m('rm250(2008)', '250', 'rm250', '250', 3.99, 0.73, (14, 49), 29.2, 8000, 9500)
for y, fr, pk, rpm, lim in zip(YEARS_450F, [4.58, 4.56, 4.54, 4.54, 4.60],
                               [34.2, 34.4, 34.8, 34.9, 35.6], [7000, 7000, 7250, 7250, 7500],
                               [10750, 10750, 11000, 11000, 11250]):
    m('rmz450(%d)' % y, '450f', 'rmz450', '450f', fr, 0.725, (13, 49), pk, rpm, lim)
# Yamaha
m('yz125', '125', 'yz125', '125', 3.62, 0.735, (13, 50), 16.3, 10500, 13000)
m('yz250f(2007)', '250f', 'yz250f', '250f', 4.10, 0.70312, (13, 49), 18.7, 9750, 13250)
m('yz250f_se(2006)', '250f', 'yz250f', '250f', 4.08, 0.70312, (13, 49), 18.4, 9500, 13250)
for y, fr, pk, rpm, lim in zip([2008, 2009, 2013, 2016, 2017, 2018],
                               [4.10, 4.12, 4.18, 4.22, 4.24, 4.25],
                               [18.9, 19.1, 19.6, 20.2, 20.5, 21.0],
                               [9750, 9750, 10000, 10000, 10000, 10500],
                               [13250, 13500, 13500, 13750, 14000, 14000]):
    extra = {}
    if y == 2017:
        extra = dict(primary=3.35294, shift=(8000, 12500), fork_k=(335.98, 873.56),
                     shock_k=(2217.5, 4905.37))
    m('yz250f(%d)' % y, '250f', 'yz250f', '250f', fr, 0.70312, (13, 50 if y >= 2016 else 49), pk,
      rpm, lim, **extra)
m('yz250(2012)', '250', 'yz250', '250', 3.95, 0.73, (14, 48), 30.0, 8250, 10000)
for y, fr, pk, rpm, lim in zip(YEARS_450F, [4.55, 4.52, 4.50, 4.52, 4.52],
                               [34.8, 35.0, 35.4, 35.5, 36.2], [7250, 7250, 7500, 7500, 7750],
                               [11000, 11000, 11250, 11250, 11500]):
    m('yz450f(%d)' % y, '450f', 'yz450f', '450f', fr, 0.725, (13, 49), pk, rpm, lim)
# KTM
m('125sx', '125', '125sx', '125', 3.56, 0.72, (13, 49), 16.8, 10500, 13250)
for y, fr, pk, rpm, lim in zip([2009, 2013, 2016, 2017, 2018], [4.08, 4.06, 4.00, 4.00, 4.01],
                               [19.4, 19.9, 20.6, 20.8, 21.0], [10000, 10250, 10500, 10500, 10750],
                               [13500, 13750, 14000, 14000, 14250]):
    m('250sxf(%d)' % y, '250f', '250sxf', '250f', fr, 0.69, (13, 52), pk, rpm, lim)
m('250sx(2012)', '250', '250sx', '250', 3.88, 0.72, (14, 48), 30.8, 8250, 10000)
m('350sxf(2011)', '450f', '350sxf', '350', 4.20, 0.70, (13, 48), 26.8, 9000, 13000)
m('350sxf(2013)', '250f', '350sxf', '350', 4.12, 0.70, (13, 48), 27.4, 9250, 13250)
m('350sxf(2017)', '250f', '350sxf', '350', 4.08, 0.69, (13, 48), 28.0, 9250, 13500)
for y, fr, pk, rpm, lim in zip(YEARS_450F, [4.42, 4.38, 4.30, 4.30, 4.31],
                               [35.0, 35.4, 36.0, 36.3, 36.6], [7250, 7500, 7500, 7750, 7750],
                               [11000, 11250, 11500, 11500, 11500]):
    m('450sxf(%d)' % y, '450f', '450sxf', '450f', fr, 0.70, (13, 48), pk, rpm, lim)
# Husqvarna, on the Austrian engines with their own intake and mapping
for y, fr, pk in [(2017, 4.02, 20.7), (2018, 4.03, 20.9)]:
    m('fc250(%d)' % y, '250f', 'fc250', '250f', fr, 0.69, (13, 52), pk, 10500, 14000)
for y, fr, pk in [(2017, 4.32, 36.1), (2018, 4.33, 36.4)]:
    m('fc450(%d)' % y, '450f', 'fc450', '450f', fr, 0.70, (13, 48), pk, 7750, 11500)
# The minis
for maker, fr, pk, lim in [('cr', 1.30, 3.3, 12000), ('kx', 1.32, 3.4, 12000),
                           ('rm', 1.34, 3.2, 11750), ('yz', 1.28, 3.5, 12250)]:
    m('rs50' + maker, '50', 'rs50', '50', fr, 0.5, (12, 55), pk, 9500, lim, texture='rs50' + maker)


# The minis are the full-size machine shrunk by MINI_SCALE in every length
# (wheelbase, wheels, frame, fork, rider position); their collision shapes are
# the stock ones shrunk the same way (tools/mkdata/shapes.cpp).  The wheels
# keep the full-size tyre and hub masses on their smaller hubs: the 50 class's
# drivetrain damping is stepped explicitly against the rear wheel's inertia
# about its axle, and at 0.8 of these masses every mini falls into a limit
# cycle in first gear (about 12 mph, the engine past its limiter) instead of
# pulling away.  Swingarm and fork are lighter than on
# the big bikes.
MINI_SCALE = 0.75
WHEEL_MASSES = {'front': (0.40625, 0.375, 0.15625), 'rear': (0.46875, 0.375, 0.3125)}
MINI_SWINGARM_SIDE_MASS = 0.325


def geometry(cls):
    s = MINI_SCALE if cls == '50' else 1.0
    g = {}
    for k, v in FULL.items():
        if k in ('front', 'rear'):
            g[k] = (scaled(v[0], s), v[1] * s, v[2] * s)
        elif isinstance(v, tuple):
            g[k] = scaled(v, s)
        else:
            g[k] = v * s
    return g


def outer_radius(cls):
    g = geometry(cls)
    return g['rear'][1] + g['rear'][2]


def top_gear(g):
    return min(x for x in g if x > 0)


# The tyre rolls on its loaded radius: the outer radius less the static
# flattening under bike and rider (tools/ride measures the same figure).
ROLLING_SINK = 0.05


def rolling_radius(cls):
    s = MINI_SCALE if cls == '50' else 1.0
    return outer_radius(cls) - ROLLING_SINK * s


def primary_for(model):
    g = top_gear(GEARS[model['family']])
    final = model['sprockets'][1] / model['sprockets'][0]
    v = CLASS[model['engine']]['top'] * 5280 / 3600  # ft/s
    wheel_rpm = v / (2 * math.pi * rolling_radius(model['cls'])) * 60
    return model['limit'] / (wheel_rpm * g * final)


def shift_points(model):
    g = [x for x in GEARS[model['family']] if x > 0]
    up = model['limit'] - (750 if model['engine'] in ('125', '250', '50') else 1250)
    worst = min(g[i + 1] / g[i] for i in range(len(g) - 1))
    down = math.floor(up * worst * 0.82 / 100) * 100
    return down, up


def f(x):
    if x == int(x) and abs(x) < 1e6:
        return '%d' % x
    s = ('%.6g' % x)
    return s + 'f'


def vec(v):
    return '{' + ', '.join(f(x) for x in v) + '}'


def scaled(v, s):
    return tuple(x * s for x in v)


def record(model):
    mini = model['cls'] == '50'
    c = CLASS[model['engine']]
    rider_mass = 4.6875
    sprung = (model['frame'] + rider_mass) / REF_SPRUNG
    fork_k = model.get('fork_k') or tuple(round(x * sprung * FORK_CLASS[model['engine']], 2)
                                          for x in REF_FORK_K)
    shock_k = model.get('shock_k') or tuple(round(x * sprung * SHOCK_CLASS[model['engine']], 2)
                                            for x in REF_SHOCK_K)
    d_scale = math.sqrt(sprung)
    fork_d = tuple(round(x * d_scale, 1) for x in REF_FORK_D)
    shock_d = tuple(round(x * d_scale, 0) for x in REF_SHOCK_D)
    primary = model.get('primary') or round(primary_for(model), 4)
    down, up = model.get('shift') or shift_points(model)
    model['primary_ratio'] = primary
    model['shift_points'] = (down, up)
    lines = []
    a = lines.append
    a('    {')
    a('        "%s", "%s",' % (model['name'], model['cls']))
    if mini:
        g = geometry(model['cls'])
        for k in ('front', 'rear'):
            pos, ring, tyre = g[k]
            tm, hr, hm = WHEEL_MASSES[k]
            a('        {%s, %s, %s, %s, %s, %s},' % (vec(pos), f(ring), f(tyre), f(tm), f(hr), f(hm)))
        a('        %s, %s, %s,' % (vec(g['frame']), f(model['frame']), vec(g['box'])))
        a('        %s, %s, %s, %s, %s, %s, %s,' % (
            vec(g['fork_upper']), vec(g['swingarm']), vec(g['pivot']), vec(g['fork_lower']),
            f(g['spacing']), f(g['fork_length']), f(model['fork'])))
        a('        %s, SHARED_FORK_PRELOAD_AIR, %s, %s,' % (vec(fork_k), vec(fork_d),
                                                         f(g['fork_travel'])))
    else:
        own = 'CR125' if model['name'] == 'cr125' else 'SHARED'
        a('        %s_WHEELS,' % own)
        a('        SHARED_FRAME_AT, %s, SHARED_FRAME_BOX,' % f(model['frame']))
        a('        SHARED_CHASSIS, %s,' % f(model['fork']))
        a('        %s, %s_FORK_PRELOAD_AIR, %s, SHARED_FORK_TRAVEL,' % (vec(fork_k), own, vec(fork_d)))
    if mini:
        a('        %s,' % f(MINI_SWINGARM_SIDE_MASS))
    else:
        a('        SHARED_SWINGARM_SIDE_MASS,')
    own = 'CR125' if model['name'] == 'cr125' else 'SHARED'
    a('        %s, %s_SHOCK_PRELOAD, %s,' % (vec(shock_k), own, vec(shock_d)))
    a('        SHARED_LINKAGE,')
    a('        %s, %s, %s,' % (f(primary), vec(model['sprockets']), vec(GEARS[model['family']])))
    stiff, damp = (1200, 1) if mini else (7500, 0.75)
    a('        %s, %s, %s,' % (f(c['inertia']), f(stiff), f(damp)))
    if model.get('curves') == 'given':
        a('        CR125_CLOSED_TORQUE,')
        a('        CR125_OPEN_TORQUE,')
    else:
        closed = [round(x, 2) for x in closed_curve(*c['brake'])]
        opened = [round(x, 2) for x in open_curve(c['shape'], model['peak'], model['peak_rpm'],
                                                  model['limit'], c['friction'])]
        model['open'] = opened
        for curve in (closed, opened):
            rows = [', '.join(f(x) for x in curve[k:k + 10]) for k in range(0, POINTS, 10)]
            a('        {' + (',\n         ').join(rows) + '},')
    a('        %s, %s, %s,' % (f(down), f(up), f(model['limit'])))
    if mini:
        g = geometry(model['cls'])
        a('        %s, %s, %s,' % (vec(FULL['spare_a']), vec(g['rider']), vec(FULL['spare_b'])))
    else:
        a('        SHARED_RIDER,')
    a('        %s,' % f(rider_mass))
    files, pose = ('MINI_FILES', 'MINI_POSE') if mini else ('BIKE_FILES', 'GENERIC_POSE')
    a('        %s("%s", "%s"),' % (files, model['family'], model.get('texture', model['family'])))
    a('        %s,' % pose)
    a('    },')
    return '\n'.join(lines)


def main():
    args = sys.argv[1:]
    summary = '--summary' in args
    paths = [a for a in args if a != '--summary']
    if len(paths) != 1:
        print('usage: bike_table.py OUT [--summary]', file=sys.stderr)
        return 2
    body = '\n'.join(record(x) for x in MODELS) + '\n'
    # Written whole under a temporary name first: an interrupted build never
    # leaves half a table behind.
    tmp = paths[0] + '.tmp'
    with open(tmp, 'w', newline='\n') as out:
        out.write(body)
    os.replace(tmp, paths[0])
    if not summary:
        return 0
    for x in MODELS:
        g = [r for r in GEARS[x['family']] if r > 0]
        print('%-16s %-4s primary %.4f shift %s top %.1f mph' % (
            x['name'], x['cls'], x['primary_ratio'], x['shift_points'],
            x['limit'] / 60 / (g[-1] * x['primary_ratio'] * x['sprockets'][1] / x['sprockets'][0])
            * 2 * math.pi * rolling_radius(x['cls']) * 3600 / 5280), file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main())
