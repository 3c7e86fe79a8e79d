"""The model factory: which model gets which columns, with and without overrides, and its errors."""
import copy

import pydantic
import pytest

from quorvel3.layer.engines import HighDimEngine
from quorvel3.model import (
    DeepTableModel,
    DeepTableModelSchema,
    EnumerationModel,
    ModelCollection,
    ModelFactory,
    SamplingModel,
)


def _categories(make, name, count):
    return make.categorical(name, list(range(count)))


def _summary(models):
    summary = []
    for model in models:
        entry = (type(model).__name__, tuple(meta.name for meta in model.profilebook.metas))
        if isinstance(model, EnumerationModel):
            entry += (model.start, model.step)
        summary.append(entry)
    return summary


CASES = [
    pytest.param(
        lambda make: [make.continuous("x"), make.boolean("b"), _categories(make, "c", 5)], 100, {}, None,
        [("DeepTableModel", ("x", "b", "c"))],
        id="all-deep",
    ),
    pytest.param(
        lambda make: [_categories(make, "many", 18), _categories(make, "fewer", 17)], 1000, {}, None,
        [("SamplingModel", ("many",)), ("DeepTableModel", ("fewer",))],
        id="1000-rows-18-against-17",
    ),
    pytest.param(
        lambda make: [_categories(make, "many", 11), _categories(make, "fewer", 10)], 54, {}, None,
        [("SamplingModel", ("many",)), ("DeepTableModel", ("fewer",))],
        id="54-rows-11-against-10",
    ),
    pytest.param(
        lambda make: [_categories(make, "many", 31), _categories(make, "fewer", 30)],
        1000, {"max_deep_categories": 30}, None,
        [("SamplingModel", ("many",)), ("DeepTableModel", ("fewer",))],
        id="max-deep-categories-30",
    ),
    pytest.param(
        lambda make: [
            make.integer("id", min_value=5),
            make.integer("gappy", gapprofile=make.gaps("gappy")),
            make.integer("two", intervals=[1, 2]),
            make.integer("unknown", min_value=None),
        ],
        100, {}, None,
        [("EnumerationModel", ("id",), 5, 1), ("EnumerationModel", ("unknown",), 0, 1), ("DeepTableModel", ("gappy", "two"))],
        id="enumerations",
    ),
    pytest.param(
        # A descending column counts down from its first row, its largest value.
        lambda make: [make.integer("countdown", intervals=[-2], min_value=10)], 100, {}, None,
        [("EnumerationModel", ("countdown",), 208, -2)],
        id="descending-enumeration",
    ),
    pytest.param(
        lambda make: [make.integer("id"), _categories(make, "many", 40), make.continuous("x"), make.continuous("y")],
        100, {},
        [{"columns": ["many"], "type": "DeepTableModel", "name": "own"}, {"columns": ["id"], "type": "EnumerationModel", "start": 3}],
        [("DeepTableModel", ("many",)), ("EnumerationModel", ("id",), 3, 1), ("DeepTableModel", ("x", "y"))],
        id="overrides-first",
    ),
    pytest.param(
        lambda make: [_categories(make, "c", 5), make.continuous("x")], 100, {},
        [{"columns": ["x", "c"], "type": DeepTableModelSchema}],
        [("DeepTableModel", ("x", "c"))],
        id="schema-class-claims-all",
    ),
    pytest.param(
        lambda make: [_categories(make, "c", 5)], 100, {},
        [{"columns": ["c"], "type": "SamplingModel", "engine": "HighDimEngine"}],
        [("SamplingModel", ("c",))],
        id="field-of-another-schema-ignored",
    ),
    pytest.param(lambda make: [], 10, {}, None, [], id="no-columns"),
]


@pytest.mark.parametrize("metas, num_rows, settings, overrides, expected", CASES)
def test_assignment(make, metas, num_rows, settings, overrides, expected):
    profilebook = make.book(*metas(make), num_rows=num_rows)
    models = ModelFactory(**settings).from_profilebook(profilebook, model_overrides=overrides)
    assert _summary(models) == expected
    assert all(model.profilebook.num_rows == num_rows for model in models)


def test_build_learnerbook_and_override_settings(make):
    profilebook = make.book(make.integer("id"), _categories(make, "c", 5), make.continuous("x"))
    overrides = [{"columns": ["x"], "type": "DeepTableModel", "name": "ex"}]
    collection = ModelFactory().build_learnerbook(profilebook, model_overrides=overrides)
    assert type(collection) is ModelCollection
    own, enumeration, default = collection.models
    assert own.name == "ex" and isinstance(own.engine, HighDimEngine)
    assert default.name == "DeepTableModel" and enumeration.name == "EnumerationModel"


def test_default_model_type_and_kwargs(make):
    factory = ModelFactory(default_model_type=DeepTableModelSchema, default_model_kwargs={"name": "rest"})
    (model,) = factory.from_profilebook(make.book(make.continuous("x")))
    assert isinstance(model, DeepTableModel) and model.name == "rest"


def test_callers_records_stay_as_given(make):
    # The transformer collections read the same records, and a second build needs them whole.
    profilebook = make.book(_categories(make, "c", 5), make.integer("id"), make.continuous("x"))
    overrides = [{"columns": ["c"], "type": "SamplingModel"}, {"columns": ["id"], "type": "EnumerationModel", "step": 2}]
    given = copy.deepcopy(overrides)
    factory = ModelFactory()
    first = factory.from_profilebook(profilebook, model_overrides=overrides)
    assert overrides == given
    assert _summary(factory.from_profilebook(profilebook, model_overrides=overrides)) == _summary(first)
    failing = overrides + [{"columns": ["x"], "type": "Nope"}]
    with pytest.raises(KeyError):
        factory.from_profilebook(profilebook, model_overrides=failing)
    assert failing[:2] == given and failing[2] == {"columns": ["x"], "type": "Nope"}


@pytest.mark.parametrize(
    "overrides, error, match",
    [
        ([{"type": "SamplingModel"}], KeyError, "columns"),
        ([{"columns": ["absent"], "type": "SamplingModel"}], KeyError, "absent"),
        ([{"columns": ["x", "x"], "type": "DeepTableModel"}], ValueError, "Cannot create MetaCollection from Metas with the same name"),
        ([{"columns": ["x"]}], KeyError, "type"),
        ([{"columns": ["x"], "type": "Nope"}], KeyError, "Nope"),
        ([{"columns": ["x"], "type": "Model"}], TypeError, "abstract"),
        ([{"columns": ["id"], "type": "EnumerationModel", "start": "first"}], pydantic.ValidationError, "start"),
        ([{"columns": ["x"], "type": "DeepTableModel"}, {"columns": ["x", "c"], "type": "DeepTableModel"}], KeyError, "x"),
        ([{"columns": ["x"], "type": "SamplingModel"}], ValueError, "SamplingModel can only be used with categorical meta"),
        ([{"columns": ["c"], "type": "EnumerationModel"}], AssertionError, "EnumerationModel only supports integers."),
        ([{"columns": ["gappy"], "type": "EnumerationModel"}], ValueError, "column 'gappy', which has missing values"),
    ],
    ids=[
        "no-columns", "unknown-column", "repeated-column", "no-type", "unknown-type", "abstract-type",
        "non-integer-start", "column-twice", "sampling-continuous", "enumeration-categorical", "enumeration-with-gaps",
    ],
)
def test_override_errors(make, overrides, error, match):
    profilebook = make.book(
        make.continuous("x"), _categories(make, "c", 5), make.integer("id"),
        make.integer("gappy", gapprofile=make.gaps("gappy")),
    )
    with pytest.raises(error, match=match):
        ModelFactory().from_profilebook(profilebook, model_overrides=overrides)


def test_argument_types(make):
    with pytest.raises(TypeError, match="^Argument 'max_deep_categories' has incorrect type"):
        ModelFactory(max_deep_categories=True)
    with pytest.raises(TypeError, match="^Argument 'default_model_kwargs' has incorrect type"):
        ModelFactory(default_model_kwargs=[])
    with pytest.raises(TypeError):
        ModelFactory(category_threshold_multiplier="many")
    factory = ModelFactory(category_threshold_multiplier=3)
    assert type(factory.category_threshold_multiplier) is float and factory.default_model_kwargs == {}
    with pytest.raises(TypeError, match="^Argument 'model_overrides' has incorrect type"):
        factory.build_learnerbook(make.book(make.continuous("x")), model_overrides=({"columns": ["x"]},))
    with pytest.raises(TypeError, match="^Argument 'num_rows' has incorrect type"):
        factory._use_drawlearner(_categories(make, "c", 3), num_rows=10.0)
    with pytest.raises(TypeError, match="got multiple values for keyword argument 'columns'"):
        ModelFactory(default_model_kwargs={"columns": ["y"]}).from_profilebook(make.book(make.continuous("x")))
