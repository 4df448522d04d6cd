"""Units as the user gives them: never stored, never guessed, shown wherever a variable is."""
import pytest

import qorvel_results
from qorvel_results.units import axis_label, parse_unit_option
from run_writer import write_classic, write_combined

from conftest import classic_spec, combined_spec


@pytest.fixture
def classic(tmp_path):
    return write_classic(tmp_path, classic_spec())


@pytest.mark.parametrize("given, expected", [
    (None, {}),
    ({}, {}),
    ({"Stage": "m", "Flow": "m3/s"}, {"Flow": "m3/s", "Stage": "m"}),
    # Names go by the one selection rule: any case, patterns, positions.
    ({"STAGE ": " m "}, {"Stage": "m"}),
    ({"unit*": "-"}, {"Unit Mode": "-", "Unit State": "-"}),
    ({2: "m/s"}, {"Velocity": "m/s"}),
    # The last key naming a variable counts; None takes a unit away.
    ({"*": "m", "Flow": "m3/s", "unit*": None, "Froude number": ""},
     {"Flow": "m3/s", "Stage": "m", "Velocity": "m"}),
])
def test_units_given_at_open(classic, given, expected):
    with qorvel_results.open(classic, units=given) as run:
        assert run.units == expected
        for name in run.variables:
            assert run.unit(name) == expected.get(name)
        assert list(run.units) == [name for name in run.variables if name in expected]


@pytest.mark.parametrize("given, error, message", [
    ({"Depth": "m"}, qorvel_results.SelectionError,
     "a unit is given for 'Depth', which names no variable (the variables are Flow, Stage, "),
    ({"dep*": "m"}, qorvel_results.SelectionError, "a unit is given for 'dep*'"),
    ({6: "m"}, qorvel_results.SelectionError, "a unit is given for 6"),
    ({"Stage": 1.0}, TypeError, "the unit of 'Stage' is text, not float"),
    ({None: "m"}, TypeError, "not by NoneType"),
])
def test_units_that_name_no_variable_are_refused(classic, given, error, message):
    with pytest.raises(error) as caught:
        qorvel_results.open(classic, units=given)
    assert message in str(caught.value)
    if error is qorvel_results.SelectionError:
        assert str(caught.value).startswith(f"{classic}: ")


def test_xarray_carries_cf_units_and_leaves_the_rest_without(tmp_path):
    path = write_combined(tmp_path, combined_spec())
    units = {"Flow": "m3/s", "Stage": "m"}
    with qorvel_results.open(path, units=units) as run:
        dataset = run.to_xarray()
    xr = pytest.importorskip("xarray")
    from qorvel_results.xarray_backend import QorvelBackendEntrypoint as engine
    lazy = xr.open_dataset(path, engine=engine, units=units)
    for ds in (dataset, lazy):
        assert ds["Flow"].attrs["units"] == "m3/s"
        assert ds["Stage"].attrs["units"] == "m"
        assert "units" not in ds["Level"].attrs
    lazy.close()
    assert "units" not in xr.open_dataset(path, engine=engine)["Flow"].attrs


def test_runs_of_an_ensemble_carry_units(tmp_path):
    pytest.importorskip("dask")
    paths = [write_classic(tmp_path, classic_spec(), stem=f"run{k}") for k in range(2)]
    dataset = qorvel_results.open_runs([str(p) for p in paths], units={"stage": "m"})
    assert dataset["Stage"].attrs["units"] == "m"
    assert "units" not in dataset["Flow"].attrs
    with pytest.raises(qorvel_results.SelectionError, match="'Depth', which names no variable"):
        qorvel_results.open_runs([str(p) for p in paths], units={"Depth": "m"})


def test_workbook_has_a_units_sheet_only_when_units_are_given(tmp_path, classic):
    pd = pytest.importorskip("pandas")
    pytest.importorskip("openpyxl")
    with qorvel_results.open(classic, units={"Stage": "m"}) as run:
        run.to_excel(tmp_path / "with.xlsx", variables=["Flow", "Stage"])
        run.to_excel(tmp_path / "only_flow.xlsx", variables="Flow")
    with qorvel_results.open(classic) as run:
        run.to_excel(tmp_path / "without.xlsx", variables="Stage")
    sheets = pd.read_excel(tmp_path / "with.xlsx", sheet_name=None, index_col=0)
    assert list(sheets) == ["run", "units", "Flow", "Stage"]
    assert sheets["units"]["unit"].fillna("").to_dict() == {"Flow": "", "Stage": "m"}
    assert pd.read_excel(tmp_path / "only_flow.xlsx", sheet_name="units", index_col=0)[
        "unit"].isna().all()
    assert "units" not in pd.read_excel(tmp_path / "without.xlsx", sheet_name=None)


def test_plot_axis_shows_the_unit(classic):
    plt = pytest.importorskip("matplotlib.pyplot")
    with qorvel_results.open(classic, units={"Stage": "m"}) as run:
        figure, ax = plt.subplots()
        assert run.plot("N001", "Stage", ax=ax).get_ylabel() == "Stage (m)"
        assert run.plot("N001", "Flow", ax=ax).get_ylabel() == "Flow"
        plt.close(figure)


@pytest.mark.parametrize("text, expected", [
    ("Stage=m", ("Stage", "m")),
    (" Froude number = - ", ("Froude number", "-")),
    ("Flow=m3/s=cumecs", ("Flow", "m3/s=cumecs")),
    ("unit*=-", ("unit*", "-")),
    ("Stage", ValueError),
    ("=m", ValueError),
    ("Stage=", ValueError),
])
def test_unit_option_text(text, expected):
    if expected is ValueError:
        with pytest.raises(ValueError, match="is not NAME=UNIT"):
            parse_unit_option(text)
    else:
        assert parse_unit_option(text) == expected


@pytest.mark.parametrize("name, unit, label", [
    ("Stage", "m", "Stage (m)"),
    ("Flow  ", None, "Flow"),
    ("Flow", "", "Flow"),
])
def test_axis_label(name, unit, label):
    assert axis_label(name, unit) == label
