<?php

declare(strict_types=1);

require __DIR__ . '/../../php/school.php';
school_iptest('live');
